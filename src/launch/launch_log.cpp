#include "launch/launch_log.hpp"

#include <fmt/format.h>

#include <exception>
#include <expected>
#include <functional>
#include <mutex>
#include <system_error>

#include "config/launcher_version.hpp"
#include "platform/launch_log_file.hpp"
#include "platform/wall_clock.hpp"
#include "support/os_error.hpp"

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

// `clock` is read under both locks, so the lines of the file, whichever
// process wrote them, come in the order of their times.
std::expected<void, std::string> append_line(const std::filesystem::path& folder,
                                             const std::string_view message,
                                             const std::function<std::uint64_t()>& clock) {
  std::error_code created;
  std::filesystem::create_directories(folder, created);
  if (created) return std::unexpected(os_error_text(created));

  // One older generation is kept, so a log that grows without end costs at
  // most twice the limit on disk.
  const platform::LogFiles files{.log = kLaunchLogName,
                                 .previous = kPreviousLaunchLogName,
                                 .lock = kLaunchLogLockName,
                                 .limit = kLaunchLogLimit};
  return platform::append_log_line(folder, files, [&] {
    return launch_log_line(clock(), platform::current_process_id(), message);
  });
}

// Standard error is the one place left to say the log failed. Called with the
// log lock released.
void report_failure(const std::string_view error) noexcept {
  try {
    platform::write_to_standard_error(fmt::format("Cannot write launch diagnostics: {}\n", error));
  } catch (...) {
    // Nowhere is left to tell.
  }
}

// Logging must never be the reason a launch stops: every failure, thrown or
// returned, ends here.
void append_launch_log_with(const std::filesystem::path& folder, const std::string_view message,
                            const std::function<std::uint64_t()>& clock) noexcept {
  try {
    std::expected<void, std::string> appended;
    {
      const std::lock_guard lock(launch_log_lock());
      appended = append_line(folder, message, clock);
    }
    if (!appended) report_failure(appended.error());
  } catch (const std::exception& error) {
    report_failure(error.what());
  } catch (...) {
    report_failure("unknown error");
  }
}

}  // namespace

std::string launch_log_line(const std::uint64_t epoch_ms, const std::uint64_t pid,
                            const std::string_view message) {
  return fmt::format("[{} UTC epoch ms] launcher={} pid={} {}\n", epoch_ms, kLauncherVersion, pid,
                     escape_line_breaks(message));
}

void append_launch_log(const std::filesystem::path& folder, const std::string_view message) {
  append_launch_log_with(folder, message, platform::wall_clock_ms);
}

void append_launch_log_at(const std::filesystem::path& folder, const std::string_view message,
                          const std::uint64_t epoch_ms) {
  append_launch_log_with(folder, message, [epoch_ms] { return epoch_ms; });
}

std::filesystem::path launch_log_path(const std::filesystem::path& folder) {
  return folder / kLaunchLogName;
}

}  // namespace launcher::inline launch
