#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::inline platform {

// The file operations of the launch log, which the launcher and its update
// helper write to at the same time.

// Moves `log` over `previous` when it holds more than `limit` bytes. A log
// that cannot be examined is left as it is: the append tells whether it can
// be written at all.
[[nodiscard]] std::expected<void, std::string> rotate_log_file(
    const std::filesystem::path& log, const std::filesystem::path& previous, std::uint64_t limit);

// Appends `line` in one write to a file opened for appending (made when
// missing), so that a line lands whole, never cut by another process's.
[[nodiscard]] std::expected<void, std::string> append_to_log_file(const std::filesystem::path& log,
                                                                  std::string_view line);

// The id of this process.
std::uint64_t current_process_id();

// Writes `text` to standard error; a failure there has nowhere left to go.
void write_to_standard_error(std::string_view text) noexcept;

}  // namespace launcher::inline platform
