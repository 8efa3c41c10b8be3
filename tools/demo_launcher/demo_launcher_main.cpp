// DEMO_LAUNCHER_CONFIG=FILE DEMO_LAUNCHER_CA=PEM-FILE DEMO_LAUNCHER_RELEASE_URL=URL demo-launcher
//
// The launcher's window, as the launcher itself opens it, for scripts/demo:
// the configuration text and an extra certificate authority (the demo
// server's) come from files instead of the build, and every event sent to
// the page is also written to standard output as one JSON line,
// {"event": NAME, "payload": SNAPSHOT}, so that the demo judges the
// launcher by what it says.
//
// The settings come from the environment, not from options: the update
// helper starts the replaced launcher with no arguments, as it starts the
// real one, and the environment is all that reaches the demo's new window
// through it. "--launcher-update-helper JOB" is the helper mode, as in the
// launcher, and needs no settings.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "fakes/event_line.hpp"
#include "self_update/update_job.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/read_file.hpp"

namespace {

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr,
               "demo-launcher: %s\nusage: DEMO_LAUNCHER_CONFIG=FILE DEMO_LAUNCHER_CA=PEM-FILE "
               "DEMO_LAUNCHER_RELEASE_URL=URL demo-launcher\n",
               message.c_str());
  std::exit(2);
}

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') usage(std::string(name) + " is required");
  return value;
}

void print_event(std::string_view event, const std::string& payload) {
  static std::mutex mutex;
  const std::string line = launcher::testing::event_line(event, payload) + '\n';
  const std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  launcher::shell::GtkBackend backend;
  if (arguments.size() >= 2 && arguments[1] == launcher::kUpdateHelperSwitch) {
    launcher::run({.arguments = std::move(arguments), .backend = &backend});
    return 0;
  }
  if (arguments.size() > 1) usage("unknown argument " + arguments[1]);

  const std::string config_path = setting("DEMO_LAUNCHER_CONFIG");
  const std::string ca_path = setting("DEMO_LAUNCHER_CA");
  launcher::LauncherEnvironment environment = launcher::default_environment();
  const auto config_text = launcher::read_whole_file(config_path);
  if (!config_text) usage("cannot read " + config_path);
  environment.config_text = *config_text;
  environment.release_url = setting("DEMO_LAUNCHER_RELEASE_URL");
  environment.event_tap = print_event;
  const auto pem = launcher::read_whole_file(ca_path);
  if (!pem) usage("cannot read " + ca_path);
  launcher::set_extra_root_certificates(*pem);

  launcher::run({.arguments = std::move(arguments),
                 .backend = &backend,
                 .environment = std::move(environment)});
  return 0;
}
