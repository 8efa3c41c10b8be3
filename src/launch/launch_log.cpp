#include "launch/launch_log.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <expected>
#include <mutex>
#include <system_error>

#include "config/launcher_version.hpp"
#include "platform/wall_clock.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/write_all.hpp"

namespace launcher::inline launch {

namespace {

// A plain mutex of its own rather than a Guarded value: callers may hold the
// state lock while they log, so nothing may ever be locked inside this one.
std::mutex& launch_log_lock() {
  static std::mutex lock;
  return lock;
}

// One event is one line, whatever the message holds, so a reader can split
// the file on line feeds.
std::string escape_line_breaks(const std::string_view message) {
  std::string escaped;
  escaped.reserve(message.size());
  for (const char c : message) {
    if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// Keeps one older generation so a log that grows without end costs at most
// twice the limit on disk.
std::expected<void, std::string> rotate_when_over_limit(const std::filesystem::path& folder,
                                                        const std::filesystem::path& log) {
  struct stat log_status {};
  // A log that cannot be examined is appended to as it is; the open below
  // tells whether it can be written at all.
  if (::stat(log.c_str(), &log_status) != 0) return {};
  if (static_cast<std::uint64_t>(log_status.st_size) <= kLaunchLogLimit) return {};

  const std::filesystem::path previous = folder / kPreviousLaunchLogName;
  struct stat previous_status {};
  if (::lstat(previous.c_str(), &previous_status) == 0 && ::unlink(previous.c_str()) != 0) {
    return std::unexpected(last_os_error_text());
  }
  if (::rename(log.c_str(), previous.c_str()) != 0) return std::unexpected(last_os_error_text());
  return {};
}

std::expected<void, std::string> append_line(const std::filesystem::path& folder,
                                             const std::string_view message,
                                             const std::uint64_t epoch_ms) {
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return std::unexpected(os_error_text(created));

  const std::filesystem::path log = launch_log_path(folder);
  if (auto rotated = rotate_when_over_limit(folder, log); !rotated) return rotated;

  const FileDescriptor file(::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!file.valid()) return std::unexpected(last_os_error_text());

  // The launcher and its update helper append to the same file: a line given
  // to O_APPEND in one write lands whole, never cut by the other's line.
  const std::string line =
      launch_log_line(epoch_ms, static_cast<std::uint64_t>(::getpid()), message);
  return write_all(file.get(), line);
}

// Standard error is the one place left to say the log failed. Called with the
// log lock released.
void report_failure(const std::string_view error) noexcept {
  try {
    const std::string line = fmt::format("Cannot write launch diagnostics: {}\n", error);
    static_cast<void>(write_all(STDERR_FILENO, line));
  } catch (...) {
    // Nowhere is left to tell.
  }
}

}  // namespace

std::string launch_log_line(const std::uint64_t epoch_ms, const std::uint64_t pid,
                            const std::string_view message) {
  return fmt::format("[{} UTC epoch ms] launcher={} pid={} {}\n", epoch_ms, kLauncherVersion, pid,
                     escape_line_breaks(message));
}

void append_launch_log(const std::filesystem::path& folder, const std::string_view message) {
  append_launch_log_at(folder, message, platform::wall_clock_ms());
}

void append_launch_log_at(const std::filesystem::path& folder, const std::string_view message,
                          const std::uint64_t epoch_ms) {
  // Logging must never be the reason a launch stops: every failure, thrown
  // or returned, ends here.
  try {
    std::expected<void, std::string> appended;
    {
      const std::lock_guard lock(launch_log_lock());
      appended = append_line(folder, message, epoch_ms);
    }
    if (!appended) report_failure(appended.error());
  } catch (const std::exception& error) {
    report_failure(error.what());
  } catch (...) {
    report_failure("unknown error");
  }
}

std::filesystem::path launch_log_path(const std::filesystem::path& folder) {
  return folder / kLaunchLogName;
}

}  // namespace launcher::launch
