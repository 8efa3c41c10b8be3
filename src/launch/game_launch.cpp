/*
 * Starts the game for the selected realm and hands its process to a start-up watch. launch_game
 * runs launch_game_blocking on the blocking pool and waits for it. That function reads the realm
 * and game folder from the shared context and writes each step to the launch log. It starts the
 * executable directly and retries through the elevated start when the platform reports its
 * elevation-required code. Status lines go into the shared state along the way. The watch then
 * runs on the pool without being waited for, and any failure becomes one sentence that is logged,
 * shown and returned.
 */
#include "launch/game_launch.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "launch/launch_log.hpp"
#include "launch/startup_monitor.hpp"
#include "runtime/blocking_pool.hpp"
#include "state/game_executable.hpp"
#include "state/state_snapshot.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "sync/game_folder.hpp"
#include "sync/game_paths.hpp"

namespace launcher::inline launch {
namespace {

// COM was already set up on this thread in another apartment mode: usable.
constexpr std::int32_t kComChangedMode = static_cast<std::int32_t>(0x80010106U);

// Renders the path as None or Some("...") through debug_quoted, so the log tells a missing path
// from an empty one.
std::string debug_optional_path(const std::optional<std::filesystem::path>& path) {
  if (!path) return "None";
  return fmt::format("Some({})", debug_quoted(path_to_text(*path)));
}

std::string debug_optional_size(const std::optional<std::uint64_t>& size) {
  if (!size) return "None";
  return fmt::format("Some({})", *size);
}

// Returns the launch arguments of the realm with the matching id, or a function-static empty list
// for an unknown realm, so the returned reference stays valid after return.
const std::vector<std::string>& realm_arguments(const LauncherConfig& config,
                                                const std::string& realm_id) {
  static const std::vector<std::string> none;
  const auto realm = std::find_if(config.realms.begin(), config.realms.end(),
                                  [&](const Realm& r) { return r.id == realm_id; });
  return realm == config.realms.end() ? none : realm->launch_arguments;
}

// The file size that stat reports, or nothing when stat fails, as for a missing file; here it only
// feeds a log line.
std::optional<std::uint64_t> metadata_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

// Errors made by the launcher itself carry no OS code, so start_failure_text prints them with
// None.
platform::OsError own_error(std::string text) {
  return platform::OsError{.text = std::move(text), .code = std::nullopt};
}

// The start through the administrator prompt, after the direct start was
// refused for want of elevation.
std::expected<platform::LaunchedProcess, platform::OsError> start_elevated(
    LauncherContext& context, platform::LaunchPlatform& platform,
    const platform::GameStart& start) {
  append_launch_log(context.app_data_dir,
                    "Direct launch returned OS error 740; requesting game elevation through "
                    "Windows UAC");
  update_state(context, [](LauncherState& state) {
    state.status = "Game requires administrator permission; approve the Windows prompt to play.";
  });

  // Each text is converted by to_wide_nul before the request is filled, so any conversion failure
  // returns before COM is touched.
  platform::ElevatedStartRequest request;
  const auto file = platform::to_wide_nul(path_to_text(start.executable));
  if (!file) return std::unexpected(own_error(file.error()));
  const auto directory = platform::to_wide_nul(path_to_text(start.working_directory));
  if (!directory) return std::unexpected(own_error(directory.error()));
  // Arguments are quoted one by one and joined with single spaces; with no arguments the request's
  // parameters are left unset.
  if (!start.arguments.empty()) {
    std::string joined;
    for (const std::string& quoted : platform::quote_arguments(start.arguments)) {
      if (!joined.empty()) joined += ' ';
      joined += quoted;
    }
    auto parameters = platform::to_wide_nul(joined);
    if (!parameters) return std::unexpected(own_error(parameters.error()));
    request.parameters = std::move(*parameters);
  }
  const auto verb = platform::to_wide_nul("runas");
  if (!verb) return std::unexpected(own_error(verb.error()));
  request.file = *file;
  request.directory = *directory;
  request.verb = *verb;

  const std::int32_t initialized = platform.com_initialize();
  // A negative result is a failure, except the changed-mode code, which is accepted without a
  // matching uninitialize.
  const bool com_succeeded = initialized >= 0;
  if (!com_succeeded && initialized != kComChangedMode) {
    return std::unexpected(own_error(fmt::format("Cannot initialize Windows Shell COM: 0x{:08X}",
                                                 static_cast<std::uint32_t>(initialized))));
  }
  // The result is held aside so COM is released before it is examined, whether the start succeeded
  // or failed.
  auto started = platform.start_elevated(request);
  // Balanced on this thread, so that a reused pool thread keeps COM as it was.
  if (com_succeeded) platform.com_uninitialize();
  LAUNCHER_ASSIGN_OR_RETURN(auto process, std::move(started));
  // An elevated start that gives back no process handle is treated as a failure, because the watch
  // needs the handle.
  if (!process) {
    return std::unexpected(
        own_error("Windows started the game without returning a process handle; startup "
                  "cannot be monitored"));
  }
  return std::move(*process);
}

}  // namespace

std::string start_failure_text(const platform::OsError& error,
                               const platform::LaunchPlatform& platform) {
  // The hint is asked for with the possibly empty code, so launcher-made errors get the platform's
  // hint too.
  const std::string code = error.code ? fmt::format("Some({})", *error.code) : "None";
  return fmt::format("{} (OS code {}). {}", error.text, code, platform.start_hint(error.code));
}

std::expected<void, std::string> launch_game_blocking(
    const std::shared_ptr<LauncherContext>& context,
    const std::shared_ptr<platform::LaunchPlatform>& platform) {
  const std::filesystem::path& data = context->app_data_dir;
  // The realm is copied out under the state lock, so the lock is not held during the slow start.
  const std::string realm =
      context->state.with([](const LauncherState& state) { return state.selected_realm; });
  append_launch_log(data, fmt::format("Play requested: realm={}, os={}, launcher_arch={}, "
                                      "launcher_exe={}",
                                      realm, platform->os_name(), platform->architecture(),
                                      debug_optional_path(context->launcher_executable)));
  const std::vector<std::string>& arguments = realm_arguments(context->config, realm);

  const auto folder = current_install_dir(*context);
  // A missing folder is refused before the executable path is resolved.
  if (!folder) return std::unexpected(std::string("Choose your game folder first."));
  LAUNCHER_ASSIGN_OR_RETURN(const auto executable, resolve_game_path(*folder, kGameExecutable));

  std::error_code ignored;
  // A failed existence check counts as missing; its error code is not looked at.
  const bool exists = std::filesystem::exists(executable, ignored);
  append_launch_log(data,
                    fmt::format("Game folder={}, executable={}, exists={}, size={}, "
                                "argument_count={}",
                                path_to_text(*folder), path_to_text(executable), exists,
                                debug_optional_size(metadata_size(executable)), arguments.size()));
  if (!exists) {
    return std::unexpected(std::string("Game executable is missing: system/l2.exe"));
  }

  // The game runs in the executable's own folder; the game folder is used only for a path without
  // a parent.
  const platform::GameStart start{
      .executable = executable,
      .arguments = arguments,
      .working_directory = executable.has_parent_path() ? executable.parent_path() : *folder,
  };
  append_launch_log(data, fmt::format("Working directory={}; spawning detached game process",
                                      path_to_text(start.working_directory)));
  auto process = platform->start_game(start);
  // Only a direct failure carrying exactly the platform's elevation code is retried, and a failed
  // elevated start replaces the first error.
  if (!process && process.error().code &&
      process.error().code == platform->elevation_required_code()) {
    process = start_elevated(*context, *platform, start);
  }
  if (!process) return std::unexpected(start_failure_text(process.error(), *platform));

  const std::uint32_t pid = process->id();
  append_launch_log(data, fmt::format("Process created: game_pid={}", pid));
  // The watch keeps this same text and later replaces the status only if it is still this one.
  std::string start_text = fmt::format("Game process started (PID {}); checking startup...", pid);
  update_state(*context, [&](LauncherState& state) { state.status = start_text; });

  // The pool's work must be copyable; the process is not.
  auto watch = std::make_shared<StartupWatch>(StartupWatch{
      .process = std::move(*process), .pid = pid, .start_text = std::move(start_text)});
  // The task holds shared pointers to the watch, context and platform, so all three outlive this
  // function's return.
  runtime::blocking_pool().submit([watch, context, platform] {
    try {
      monitor_game_startup(std::move(*watch), context, *platform);
    } catch (...) {
      // The watch only reports; a failure in it must not end the pool thread.
    }
  });
  return {};
}

std::expected<void, std::string> launch_game(
    const std::shared_ptr<LauncherContext>& context,
    const std::shared_ptr<platform::LaunchPlatform>& platform) {
  // wait_result blocks until the pool task ends; a failure of the task itself becomes "Launch task
  // failed: ..." and takes the same path as a start failure.
  auto started = runtime::spawn_blocking([context, platform] {
                   return launch_game_blocking(context, platform);
                 }).wait_result([](const std::string& failure) {
    return fmt::format("Launch task failed: {}", failure);
  });
  if (started) return {};

  // Each failure gains the log path before it is logged, shown and returned, e.g. "Choose your
  // game folder first. Log: <data>/launcher-launch.log".
  const std::string full = fmt::format("{} Log: {}", started.error(),
                                       path_to_text(launch_log_path(context->app_data_dir)));
  append_launch_log(context->app_data_dir, "Launch failed: " + full);
  update_state(*context, [&](LauncherState& state) { state.status = "Launch failed: " + full; });
  return std::unexpected(full);
}

}  // namespace launcher::inline launch
