#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace launcher::inline platform {

// The file operations of the launch log, which the launcher and its update
// helper write to at the same time.

// The names, in one folder, of the log, its previous generation and the
// lock that every writing process holds while it rotates and appends.
struct LogFiles {
  std::string_view log;
  std::string_view previous;
  std::string_view lock;
  std::uint64_t limit = 0;  // a log larger than this is moved aside first
};

// With the lock file of `folder` held (made when missing): moves the log over
// the previous generation when it holds more than the limit, then appends the
// line that `make_line` builds, in one write, to the log (made when missing).
// Neither file is opened through a link: a link at the log's or the lock's
// name fails the call and stays as it is. `make_line` runs under the lock, so a line read from the
// clock there is never older than the line before it, whichever process
// wrote that one.
[[nodiscard]] std::expected<void, std::string> append_log_line(
    const std::filesystem::path& folder, const LogFiles& files,
    const std::function<std::string()>& make_line);

// The id of this process.
std::uint64_t current_process_id();

// Writes `text` to standard error; a failure there has nowhere left to go.
void write_to_standard_error(std::string_view text) noexcept;

}  // namespace launcher::inline platform
