// demo-launcher --config FILE --ca PEM-FILE --release-url URL
//
// The launcher's window, as the launcher itself opens it, for scripts/demo:
// the configuration text and an extra certificate authority (the demo
// server's) come from files instead of the build, and every event sent to
// the page is also written to standard output as one JSON line,
// {"event": NAME, "payload": SNAPSHOT}, so that the demo judges the
// launcher by what it says.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/run.hpp"
#include "fakes/event_line.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/read_file.hpp"

namespace {

[[noreturn]] void usage(const std::string& message) {
  std::fprintf(stderr,
               "demo-launcher: %s\nusage: demo-launcher --config FILE --ca PEM-FILE "
               "--release-url URL\n",
               message.c_str());
  std::exit(2);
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
  std::optional<std::string> config_path;
  std::optional<std::string> ca_path;
  std::optional<std::string> release_url;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage("missing value after " + arg);
    if (arg == "--config") {
      config_path = argv[++i];
    } else if (arg == "--ca") {
      ca_path = argv[++i];
    } else if (arg == "--release-url") {
      release_url = argv[++i];
    } else {
      usage("unknown option " + arg);
    }
  }
  if (!config_path || !ca_path || !release_url) {
    usage("--config, --ca and --release-url are required");
  }

  launcher::LauncherEnvironment environment = launcher::default_environment();
  const auto config_text = launcher::read_whole_file(*config_path);
  if (!config_text) usage("cannot read " + *config_path);
  environment.config_text = *config_text;
  environment.release_url = *release_url;
  environment.event_tap = print_event;
  const auto pem = launcher::read_whole_file(*ca_path);
  if (!pem) usage("cannot read " + *ca_path);
  launcher::set_extra_root_certificates(*pem);

  launcher::shell::GtkBackend backend;
  launcher::run(
      {.arguments = {argv[0]}, .backend = &backend, .environment = std::move(environment)});
  return 0;
}
