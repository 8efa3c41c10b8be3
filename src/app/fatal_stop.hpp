#pragma once

#include <string>
#include <string_view>

namespace launcher::inline app {

inline constexpr int kFatalExitCode = 101;

// Writes `message` as one line to standard error and ends the process with
// exit code 101 at once.
[[noreturn]] void fatal_stop(std::string_view message);

}  // namespace launcher::inline app
