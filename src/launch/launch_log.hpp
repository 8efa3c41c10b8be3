#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::inline launch {

inline constexpr std::string_view kLaunchLogName = "launcher-launch.log";
inline constexpr std::string_view kPreviousLaunchLogName = "launcher-launch.previous.log";
// Held by whichever process (the launcher or its update helper) rotates or
// appends to the log, so neither moves aside a generation the other just made.
inline constexpr std::string_view kLaunchLogLockName = "launcher-launch.lock";
// A log larger than this is moved aside before the next line.
inline constexpr std::uint64_t kLaunchLogLimit = 1024 * 1024;

// One line of the log, line feed included: the time, the launcher's version,
// the process id and the message with CR and LF written as \r and \n.
std::string launch_log_line(std::uint64_t epoch_ms, std::uint64_t pid, std::string_view message);

// Appends one line to launcher-launch.log in `folder` (made when missing),
// moving a log over the limit aside first. Never fails its caller: a failure
// (a link at the log's name among them) costs the message and one line on
// standard error. The lock it takes is the innermost of the process, so it
// may be called with the state lock held.
void append_launch_log(const std::filesystem::path& folder, std::string_view message);

// The same with the time fixed, for tests.
void append_launch_log_at(const std::filesystem::path& folder, std::string_view message,
                          std::uint64_t epoch_ms);

// The log's path in `folder`, as error texts show it.
std::filesystem::path launch_log_path(const std::filesystem::path& folder);

}  // namespace launcher::inline launch
