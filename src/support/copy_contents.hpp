#pragma once

#include <expected>
#include <string>

namespace launcher::inline support {

// Copies everything that is left to read from one descriptor to the other.
// Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> copy_contents(int from, int to);

}  // namespace launcher::inline support
