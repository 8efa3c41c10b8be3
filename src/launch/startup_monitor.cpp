/*
 * Watches a started game process until it exits, can no longer be polled, or has run past the
 * watch limit. It then writes the outcome to the launch log, and to the status line if the status
 * is still the start text. Polling, timing and sleeping all go through the platform.
 */
#include "launch/startup_monitor.hpp"

#include <fmt/format.h>

#include <optional>
#include <variant>

#include "launch/launch_log.hpp"
#include "state/state_snapshot.hpp"
#include "support/text.hpp"

namespace launcher::inline launch {
namespace {

// The watch ends at the first poll that finds more than this many whole
// seconds gone.
constexpr std::chrono::seconds kLastWatchedSecond{14};

// One watch's result: the text for the log and status, and whether the process exited with code 0.
struct Outcome {
  std::string text;
  bool clean = false;
};

}  // namespace

std::string exit_code_text(const platform::ExitStatus& status,
                           const platform::LaunchPlatform& platform) {
  // The code signed, then as eight hex digits, then the platform's gloss: code 1 gives "1 /
  // 0x00000001" followed by the gloss.
  return fmt::format("{} / 0x{:08X}{}", static_cast<std::int32_t>(status.code), status.code,
                     platform.exit_gloss(status));
}

// Seconds with one decimal: 2.34 s elapsed gives "2.3".
std::string elapsed_seconds_text(const std::chrono::nanoseconds elapsed) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = elapsed - whole;
  const float seconds =
      static_cast<float>(whole.count()) + static_cast<float>(rest.count()) / 1'000'000'000.0F;
  return fmt::format("{:.1f}", seconds);
}

void monitor_game_startup(StartupWatch watch, const std::shared_ptr<LauncherContext>& context,
                          platform::LaunchPlatform& platform) {
  const std::string log_path = path_to_text(launch_log_path(context->app_data_dir));
  const auto started = platform.now();
  std::optional<Outcome> outcome;
  while (!outcome) {
    const platform::PollResult polled = platform::try_wait_process(watch.process);
    // The time is taken after each poll, so an exit reports the time of the poll that found it.
    const auto elapsed = platform.now() - started;
    if (const auto* failed = std::get_if<platform::PollError>(&polled)) {
      outcome = Outcome{fmt::format("Cannot check game process (PID {}): {}. Log: {}", watch.pid,
                                    failed->text, log_path),
                        false};
    } else if (const auto* exited = std::get_if<platform::ExitStatus>(&polled)) {
      const bool clean = exited->code == 0;
      const std::string tail =
          clean ? std::string("Clean exit; the process may have handed off to another process.")
                : fmt::format("Try system/l2.exe directly. Log: {}", log_path);
      outcome = Outcome{fmt::format("Game process exited after {}s (PID {}), code {}. {}",
                                    elapsed_seconds_text(elapsed), watch.pid,
                                    exit_code_text(*exited, platform), tail),
                        clean};
    } else if (std::chrono::duration_cast<std::chrono::seconds>(elapsed) > kLastWatchedSecond) {
      // Truncation to whole seconds means this branch first fires at 15 s elapsed or later, hence
      // the fixed "15s".
      outcome = Outcome{fmt::format("Game process is still running after 15s (PID {}).", watch.pid),
                        false};
    } else {
      // Only the still-running case sleeps; each other branch sets an outcome, which ends the
      // loop.
      platform.sleep_for(kStartupPollInterval);
    }
  }

  append_launch_log(context->app_data_dir, outcome->text);
  context->state.with([&](LauncherState& state) {
    // Whoever changed the status since the start wins.
    if (state.status == watch.start_text) {
      // A clean exit shows the fixed clean-launch status, while the detailed text still went to
      // the log above.
      state.status = outcome->clean ? std::string(kCleanLaunchStatus) : outcome->text;
    }
  });
  emit_state_update(*context);
}

}  // namespace launcher::inline launch
