#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <string>

namespace launcher::inline support {

// The whole content of a file, or the operating system's error text (a
// folder, a missing file and a failed read are all errors, never exceptions).
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(
    const std::filesystem::path& path);

// The same for a file of at most `max_size` bytes; a larger one is an error,
// known after reading no more than `max_size` + 1 bytes of it.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(
    const std::filesystem::path& path, std::size_t max_size);

// The same for the open file `fd`, read from where it stands to its end.
[[nodiscard]] std::expected<std::string, std::string> read_whole_descriptor(
    int fd, std::size_t max_size = std::numeric_limits<std::size_t>::max() - 1);

}  // namespace launcher::inline support
