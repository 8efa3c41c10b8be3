#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace launcher::inline support {

// Writes every byte to the descriptor, going on after short or interrupted
// writes. Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

}  // namespace launcher::inline support
