#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace launcher::inline platform {

// An error of the operating system (or of the launcher's own start logic) as
// the player reads it, with the system's code when it has one.
struct [[nodiscard]] OsError {
  std::string text;                  // e.g. "No such file or directory (os error 2)"
  std::optional<std::int32_t> code;  // the system's error code; none for the launcher's own errors
  bool operator==(const OsError&) const = default;
};

// The error for the system's error code `code` (errno).
OsError os_error(int code);

// How a process ended.
struct ExitStatus {
  // The exit code as the system reports it. On POSIX a process ended by
  // signal n reports 128 + n, as shells do.
  std::uint32_t code = 0;
  // POSIX: the signal that ended the process; none for a normal exit.
  std::optional<int> signal;
  bool operator==(const ExitStatus&) const = default;
};

struct StillRunning {
  bool operator==(const StillRunning&) const = default;
};

// A poll that failed: the operating system's error text.
struct PollError {
  std::string text;
  bool operator==(const PollError&) const = default;
};

using PollResult = std::variant<StillRunning, ExitStatus, PollError>;

// The system's hold on one started process. A poll never blocks; once the
// process has ended every later poll reports the same exit again.
class ProcessHandle {
 public:
  virtual ~ProcessHandle() = default;
  virtual std::uint32_t id() const = 0;
  virtual PollResult try_wait() = 0;
};

// A started process that the launcher may poll for its exit. Dropping it
// releases the handle but neither waits for nor ends the process.
class LaunchedProcess {
 public:
  enum class Kind {
    spawned,   // started by spawn_detached
    elevated,  // the handle of an elevated start
  };

  LaunchedProcess(Kind kind, std::unique_ptr<ProcessHandle> handle)
      : kind_(kind), handle_(std::move(handle)) {}

  Kind kind() const { return kind_; }
  std::uint32_t id() const { return handle_->id(); }
  ProcessHandle& handle() { return *handle_; }

 private:
  Kind kind_;
  std::unique_ptr<ProcessHandle> handle_;
};

PollResult try_wait_process(LaunchedProcess& process);

// Starts `program` (an absolute path) with each argument as one element of
// its argument list, in `working_directory`, detached from the launcher: a
// session and process group of its own, no descriptor beyond the standard
// streams, which it shares with the launcher; the environment inherited.
// A start that fails is the start's own error, with its code (errno here).
// `passed_descriptor`, when given, is the one more descriptor it gets, as its
// descriptor 3: a hold (a lock, say) that must last as long as it runs.
[[nodiscard]] std::expected<LaunchedProcess, OsError> spawn_detached(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_directory,
    std::optional<int> passed_descriptor = std::nullopt);

inline constexpr std::string_view kNulInLaunchText =
    "Launch path or argument contains a NUL character";

// The text (UTF-8; a lone surrogate encoded in it stays that code unit) as
// UTF-16 ending in one NUL unit, for the elevated start. Error: the NUL text
// above.
[[nodiscard]] std::expected<std::u16string, std::string> to_wide_nul(std::string_view text);

// Each argument quoted so that the Windows command-line conventions read it
// back unchanged; the caller joins them with one blank.
std::vector<std::string> quote_arguments(const std::vector<std::string>& arguments);

}  // namespace launcher::inline platform
