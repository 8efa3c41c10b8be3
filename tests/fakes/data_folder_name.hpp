#pragma once

#include <string_view>

namespace launcher::testing {

// The launcher's application data folder under XDG_DATA_HOME, as a player
// finds it: the tests name it literally so that a rename would show.
inline constexpr std::string_view kDataFolderName = "fail.morrowgate.launcher";

}  // namespace launcher::testing
