#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace launcher::inline platform {

// The first `count` bytes (fewer when the file is shorter) of the file the
// running program was started from, whatever has since happened to its
// name; none when the system does not give it.
std::optional<std::string> running_program_start(std::size_t count);

}  // namespace launcher::inline platform
