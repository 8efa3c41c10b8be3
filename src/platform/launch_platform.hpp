#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/launched_process.hpp"

namespace launcher::inline platform {

// What the elevated start hands to the Windows shell ("runas"). Every text
// ends in one NUL unit.
struct ElevatedStartRequest {
  std::uint32_t mask = 0x540;  // no-close-process, no-async, no UI
  std::u16string verb;
  std::u16string file;
  std::optional<std::u16string> parameters;  // none: a null pointer, not an empty text
  std::u16string directory;
  int show = 1;  // show normal
};

// The game's executable started with its arguments in its working directory.
struct GameStart {
  std::filesystem::path executable;
  std::vector<std::string> arguments;
  std::filesystem::path working_directory;
};

// Everything the game start and its watch need of the system. The launcher
// uses the native one; tests bring their own.
class LaunchPlatform {
 public:
  virtual ~LaunchPlatform() = default;

  // For the launch log: the system ("windows", "linux") and the build's
  // architecture ("x86_64", ...).
  virtual std::string_view os_name() const = 0;
  virtual std::string_view architecture() const = 0;

  // Starts the game detached. A platform may need a runner for the
  // executable (a Windows executable on Linux runs through Wine).
  [[nodiscard]] virtual std::expected<LaunchedProcess, OsError> start_game(
      const GameStart& start) = 0;

  // The code of a start refused for want of administrator rights, after
  // which the game is started elevated; none where no such start exists.
  virtual std::optional<std::int32_t> elevation_required_code() const = 0;
  // The elevated start: the shell's COM set-up around it and the request.
  // `com_initialize` returns the HRESULT; a success without a process
  // handle is an empty optional.
  virtual std::int32_t com_initialize() = 0;
  virtual void com_uninitialize() = 0;
  [[nodiscard]] virtual std::expected<std::optional<LaunchedProcess>, OsError> start_elevated(
      const ElevatedStartRequest& request) = 0;

  // The hint that ends a failed start's text, by the start's error code.
  virtual std::string_view start_hint(std::optional<std::int32_t> code) const = 0;
  // What an exit code means, as " (...)", or empty.
  virtual std::string exit_gloss(const ExitStatus& status) const = 0;

  // The monotonic clock and a sleep on it, for the start-up watch.
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The launcher's own platform.
std::shared_ptr<LaunchPlatform> native_launch_platform();

// The hint and gloss tables of each system, by the codes of that system.
std::string_view windows_start_hint(std::optional<std::int32_t> code);
std::string windows_exit_gloss(const ExitStatus& status);
std::string_view posix_start_hint(std::optional<std::int32_t> code);
std::string posix_exit_gloss(const ExitStatus& status);

}  // namespace launcher::inline platform
