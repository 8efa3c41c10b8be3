// A small program on the real window shell with a page of its own
// (probe_page/): the page reports what it sees of the shell's script
// interface, and at the end the folder dialog is opened from a worker thread.
// Every finding is printed as one line "check<TAB>value".
#include <fmt/format.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "lib/app_context.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/embedded_files.hpp"

namespace launcher {
const std::vector<EmbeddedBytes>& probe_page_files();
}

namespace {

using launcher::shell::AppHandle;
using launcher::shell::Invocation;

std::mutex output_mutex;
std::set<std::string> reported;

void print(const std::string& check, const std::string& value) {
  const std::lock_guard lock(output_mutex);
  std::printf("%s\t%s\n", check.c_str(), value.c_str());
  std::fflush(stdout);
  reported.insert(check);
}

bool page_checks_done() {
  const std::lock_guard lock(output_mutex);
  return reported.size() == 5;
}

void open_dialog_later(const AppHandle& app) {
  std::thread([app] {
    const auto answer = app->pick_folder("Choose your Brackwater game folder");
    if (!answer) {
      print("dialog", "error: " + answer.error());
    } else {
      print("dialog", *answer ? (*answer)->string() : "cancelled");
    }
    app->exit(0);
  }).detach();
}

bool handle(const AppHandle& app, Invocation& invocation) {
  if (invocation.command == "probe_report") {
    print(invocation.args.value("check", ""), invocation.args.value("value", ""));
    invocation.responder->resolve_json("null");
    if (page_checks_done()) open_dialog_later(app);
    return true;
  }
  if (invocation.command == "probe_start") {
    const int count = invocation.args.value("count", 0);
    // Emitted from a thread that is not the main one, as the launcher's tasks do.
    std::thread([app, count] {
      for (int n = 1; n <= count; ++n)
        (void)app->emit("probe:tick", fmt::format(R"({{"n":{}}})", n));
    }).detach();
    invocation.responder->resolve_json(R"({"started":true})");
    return true;
  }
  if (invocation.command == "probe_fail") {
    invocation.responder->reject("probe failure text");
    return true;
  }
  return false;
}

}  // namespace

int main() {
  launcher::shell::AppContext context{
      .identifier = "probe.shell",
      .product_name = "shell probe",
      .version = "0",
      // Unlike the launcher's page, the probe frames a file of its own.
      .content_security_policy = "default-src 'self'; script-src 'self'; frame-src 'self'",
      .files = {}};
  for (const launcher::EmbeddedBytes& file : launcher::probe_page_files()) {
    context.files.push_back({.path = std::string(file.path),
                             .mime_type = launcher::page_mime_type(file.path),
                             .bytes = file.bytes});
  }

  launcher::shell::AppBuilder builder;
  builder.service(launcher::shell::Service::url_opener)
      .service(launcher::shell::Service::folder_dialog);
  builder.invoke_handler = handle;
  builder.setup = [](const AppHandle& app) -> std::expected<void, std::string> {
    return app->create_window({.label = "main",
                               .page = "index.html",
                               .title = "shell probe",
                               .width = 640,
                               .height = 400,
                               .visible = true,
                               .on_navigation = {},
                               .on_page_load = {}});
  };

  launcher::shell::GtkBackend backend;
  auto application = backend.build(std::move(builder), std::move(context));
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().c_str());
    return 1;
  }
  (*application)->run();
}
