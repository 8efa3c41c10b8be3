#pragma once

#include <string_view>

namespace launcher::inline state {

// The game's executable in the game folder; Play starts it, and the page
// offers Play only while it is there. As a key of the desired set it is the
// same text.
inline constexpr std::string_view kGameExecutable = "system/l2.exe";

}  // namespace launcher::inline state
