// A small program on the real window shell with a page of its own
// (probe_page/): the page reports what it sees of the shell's script
// interface; then the probe steers the page to addresses the navigation
// policy refuses or keeps, served on loopback; at the end the folder dialog
// is opened from a worker thread, on the folder named by the first argument.
// Every finding is printed as one line "check<TAB>value".
#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app_context.hpp"
#include "app/navigation.hpp"
#include "shell/gtk/gtk_backend.hpp"
#include "support/embedded_files.hpp"

namespace launcher {
const std::vector<EmbeddedBytes>& probe_page_files();
}

namespace {

using launcher::shell::AppHandle;
using launcher::shell::Invocation;
using namespace std::chrono_literals;

// What the page reported and what the policy handed to the browser.
class Findings {
 public:
  void report(const std::string& check, const std::string& value) {
    {
      const std::lock_guard lock(mutex_);
      std::printf("%s\t%s\n", check.c_str(), value.c_str());
      std::fflush(stdout);
      lines_.insert(check + '\t' + value);
      checks_.insert(check);
    }
    changed_.notify_all();
  }

  void opened(const std::string& url) {
    {
      const std::lock_guard lock(mutex_);
      opened_.push_back(url);
    }
    changed_.notify_all();
  }

  std::size_t page_checks() {
    const std::lock_guard lock(mutex_);
    return checks_.size();
  }

  bool wait_for_line(const std::string& check, const std::string& value) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return lines_.contains(check + '\t' + value); });
  }

  // The addresses opened so far, once at least `count` are there (or after a while).
  std::vector<std::string> wait_for_opened(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 20s, [&] { return opened_.size() >= count; });
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> lines_;
  std::set<std::string> checks_;
  std::vector<std::string> opened_;
};

Findings findings;
std::filesystem::path dialog_start;

struct Loopback {
  httplib::Server kept;     // 127.0.0.1: the policy keeps it in the web view
  httplib::Server refused;  // 127.0.0.2: the policy hands it to the browser
  int kept_port = 0;
  int refused_port = 0;
  std::mutex mutex;
  std::set<std::string> kept_requests;
  std::vector<std::string> refused_requests;  // targets, in arrival order
};

Loopback loopback;

void start_loopback() {
  loopback.refused.Get(
      "/foreign", [](const httplib::Request& request, httplib::Response& response) {
        {
          const std::lock_guard lock(loopback.mutex);
          loopback.refused_requests.push_back(request.target);
        }
        response.set_content("<!doctype html><title>foreign</title><p>foreign", "text/html");
      });
  loopback.kept.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(
        fmt::format("http://127.0.0.2:{}/foreign?via=redirect", loopback.refused_port));
  });
  loopback.kept.Get("/kept", [](const httplib::Request& request, httplib::Response& response) {
    {
      const std::lock_guard lock(loopback.mutex);
      loopback.kept_requests.insert(request.path);
    }
    response.set_content("<!doctype html><title>kept</title><p>kept", "text/html");
  });
  loopback.kept_port = loopback.kept.bind_to_any_port("127.0.0.1");
  loopback.refused_port = loopback.refused.bind_to_any_port("127.0.0.2");
  std::thread([] { loopback.kept.listen_after_bind(); }).detach();
  std::thread([] { loopback.refused.listen_after_bind(); }).detach();
}

// A port on 127.0.0.2 that is taken but never listened on: a connection to it
// is refused at once.
int refusing_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 9;
  }
  return ntohs(address.sin_port);  // the socket stays open for the probe's life
}

// `how`: "page" sets the page's own location; "frame-link" clicks a link
// with target="_top" inside the page's frame.
void steer(const AppHandle& app, const std::string& how, const std::string& url) {
  (void)app->emit("probe:navigate", fmt::format(R"({{"how":"{}","url":"{}"}})", how, url));
}

void run_navigation_and_dialog(const AppHandle& app) {
  std::thread([app] {
    const std::string foreign = fmt::format("http://127.0.0.2:{}/foreign", loopback.refused_port);
    const std::string redirect = fmt::format("http://127.0.0.1:{}/redirect", loopback.kept_port);
    const std::string unreachable = fmt::format("http://127.0.0.2:{}/unreachable", refusing_port());
    struct Refused {
      std::string label;
      std::string how;
      std::string url;
    };
    const std::vector<Refused> refused{{"foreign", "page", foreign},
                                       {"redirect", "page", redirect},
                                       {"top", "frame-link", foreign + "?via=top"},
                                       {"unreachable", "page", unreachable}};
    std::size_t expected_opened = 0;
    for (const auto& [label, how, url] : refused) {
      steer(app, how, url);
      const auto opened = findings.wait_for_opened(++expected_opened);
      std::this_thread::sleep_for(
          300ms);  // a wrongly kept load would have replaced the page by now
      (void)app->emit("probe:ping", fmt::format(R"({{"name":"{}"}})", label));
      if (!findings.wait_for_line("alive", label))
        findings.report("alive", "no answer after " + label);
    }
    std::string opened_list;
    for (const std::string& url : findings.wait_for_opened(refused.size())) {
      opened_list += (opened_list.empty() ? "" : " ") + url;
    }
    findings.report("opened", opened_list);
    {
      // What reached the refused server: a redirect of the top document
      // must not.
      const std::lock_guard lock(loopback.mutex);
      std::string received;
      for (const std::string& target : loopback.refused_requests) {
        received += (received.empty() ? "" : " ") + target;
      }
      findings.report("refused-server-received", received);
    }

    // An address the policy keeps replaces the page, and nothing is opened.
    steer(app, "page", fmt::format("http://127.0.0.1:{}/kept", loopback.kept_port));
    for (int i = 0; i < 200; ++i) {
      const std::lock_guard lock(loopback.mutex);
      if (loopback.kept_requests.contains("/kept")) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);
    {
      const std::lock_guard lock(loopback.mutex);
      findings.report("kept", loopback.kept_requests.contains("/kept") ? "loaded" : "not loaded");
    }
    findings.report("opened-after-kept", std::to_string(findings.wait_for_opened(0).size()));

    const auto answer = app->pick_folder("Choose your Brackwater game folder", dialog_start);
    if (!answer) {
      findings.report("dialog", "error: " + answer.error());
    } else {
      findings.report("dialog", *answer ? (*answer)->string() : "cancelled");
    }
    app->exit(0);
  }).detach();
}

bool handle(const AppHandle& app, Invocation& invocation) {
  if (invocation.command == "probe_report") {
    findings.report(invocation.args.value("check", ""), invocation.args.value("value", ""));
    invocation.responder->resolve_json("null");
    // frame, events, states, reply, rejection, unknown: the page's own checks are in.
    static std::once_flag next_phase;
    if (findings.page_checks() == 6) std::call_once(next_phase, run_navigation_and_dialog, app);
    return true;
  }
  if (invocation.command == "probe_start") {
    const int count = invocation.args.value("count", 0);
    // Emitted from a thread that is not the main one, as the launcher's tasks do.
    std::thread([app, count] {
      for (int n = 1; n <= count; ++n) {
        (void)app->emit("probe:tick", fmt::format(R"({{"n":{}}})", n));
      }
    }).detach();
    invocation.responder->resolve_json(R"({"started":true})");
    return true;
  }
  if (invocation.command == "probe_states") {
    // All sent before the reply and on the main thread, so none of them can
    // leave before the last has overtaken it.
    const int count = invocation.args.value("count", 0);
    for (int n = 1; n <= count; ++n) {
      (void)app->emit("probe:state", fmt::format(R"({{"n":{}}})", n));
    }
    invocation.responder->resolve_json("null");
    return true;
  }
  if (invocation.command == "probe_fail") {
    invocation.responder->reject("probe failure text");
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: shell_probe DIALOG-START-FOLDER\n");
    return 2;
  }
  dialog_start = argv[1];
  start_loopback();
  launcher::shell::AppContext context{
      .identifier = "probe.shell",
      .product_name = "shell probe",
      .version = "0",
      // Unlike the launcher's page, the probe frames a file of its own.
      .content_security_policy = "default-src 'self'; script-src 'self'; frame-src 'self'",
      .files = {},
      .superseding_events = {"probe:state"}};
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
    // The launcher's own policy, with no operator host: only loopback names stay.
    const auto on_navigation = [](std::string_view url) {
      return launcher::on_navigation(url, launcher::AllowedHosts{}, [](std::string_view refused) {
        findings.opened(std::string(refused));
      });
    };
    return app->create_window({.label = "main",
                               .page = "index.html",
                               .title = "shell probe",
                               .width = 640,
                               .height = 400,
                               .visible = true,
                               .on_navigation = on_navigation,
                               .on_page_load = {},
                               .extra_authorities = {},
                               .trusted_origins = {}});
  };

  launcher::shell::GtkBackend backend;
  auto application = backend.build(std::move(builder), std::move(context));
  if (!application) {
    std::fprintf(stderr, "%s\n", application.error().c_str());
    return 1;
  }
  (*application)->run();
}
