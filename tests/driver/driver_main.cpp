// The headless driver: the whole launcher without a window, driven through
// JSON lines. Each input line is {"command": NAME, "args": {...}}; a folder
// dialog's answer is given in advance as {"command": "dialog", "args":
// {"folder": PATH or null}}, or as {"folderBytes": [BYTE, ...]} for a path
// that is no UTF-8 text. Every event and every reply is one output line.
// End of input, or launcher_close, ends it with code 0 once the commands
// already started have replied.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/run.hpp"
#include "fakes/event_line.hpp"
#include "shell/headless/headless_backend.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/json_writer.hpp"
#include "support/read_file.hpp"
#include "sync/http_client.hpp"

namespace {

using launcher::shell::HeadlessLoop;

class Output {
 public:
  void line(const std::string& text) {
    const std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class PendingReplies {
 public:
  void add() {
    const std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    {
      const std::lock_guard lock(mutex_);
      --count_;
    }
    changed_.notify_all();
  }
  void wait_for_none() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

Output output;
PendingReplies pending;

std::string reply_line(const std::string& command, bool ok, const std::string& text) {
  std::string line;
  launcher::JsonWriter json(line);
  json.begin_object().key("reply").string(command).key("ok").boolean(ok);
  if (ok) {
    json.key("value").raw(text);
  } else {
    json.key("error").string(text);
  }
  json.end_object();
  return line;
}

void read_commands(HeadlessLoop& loop) {
  std::string text;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    const nlohmann::json input = nlohmann::json::parse(text, nullptr, false);
    if (!input.is_object() || !input.contains("command") || !input["command"].is_string()) {
      std::fprintf(stderr, "launcher-driver: ignored input line: %s\n", text.c_str());
      continue;
    }
    const std::string command = input["command"].get<std::string>();
    nlohmann::json args = input.value("args", nlohmann::json::object());
    if (command == "dialog") {
      if (!args.is_object()) {
        std::fprintf(stderr, "launcher-driver: ignored input line: %s\n", text.c_str());
        continue;
      }
      // A JSON string is UTF-8 text; a folder whose name is not comes as
      // its bytes.
      if (const auto bytes = args.find("folderBytes"); bytes != args.end()) {
        if (!bytes->is_array()) {
          std::fprintf(stderr, "launcher-driver: ignored input line: %s\n", text.c_str());
          continue;
        }
        std::string path;
        for (const nlohmann::json& byte : *bytes)
          path += static_cast<char>(byte.get<std::uint8_t>());
        loop.app().queue_folder_answer(std::filesystem::path(path));
        continue;
      }
      const nlohmann::json folder = args.value("folder", nlohmann::json());
      loop.app().queue_folder_answer(
          folder.is_string() ? std::optional<std::filesystem::path>(folder.get<std::string>())
                             : std::nullopt);
      continue;
    }
    pending.add();
    loop.invoke(command, std::move(args), [command](bool ok, std::string reply) {
      output.line(reply_line(command, ok, reply));
      pending.done();
    });
    // Closing the window ends the launcher; nothing after it is read.
    if (command == "launcher_close") return;
  }
  // Behind the commands already handed over, not ahead of them.
  loop.post([&loop] { loop.app().exit(0); });
}

[[noreturn]] void usage(const char* message) {
  std::fprintf(
      stderr,
      "launcher-driver: %s\nusage: launcher-driver --config FILE [--ca PEM-FILE] [--exe-dir DIR]\n"
      "                      [--read-timeout-ms MS] [--connect-timeout-ms MS]\n"
      "                      [--release-url URL]\n",
      message);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> config_path;
  std::optional<std::string> ca_path;
  std::optional<std::filesystem::path> exe_dir;
  std::optional<long> read_timeout_ms;
  std::optional<long> connect_timeout_ms;
  // Without a release of its own the driver's version check fails at once,
  // with no name lookup of the placeholder host.
  std::string release_url = "https://127.0.0.1:1/";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) usage(("missing value after " + arg).c_str());
    if (arg == "--config") {
      config_path = argv[++i];
    } else if (arg == "--ca") {
      ca_path = argv[++i];
    } else if (arg == "--exe-dir") {
      exe_dir = argv[++i];
    } else if (arg == "--release-url") {
      release_url = argv[++i];
    } else if (arg == "--read-timeout-ms") {
      read_timeout_ms = std::strtol(argv[++i], nullptr, 10);
      if (*read_timeout_ms <= 0) usage("--read-timeout-ms needs a positive number");
    } else if (arg == "--connect-timeout-ms") {
      connect_timeout_ms = std::strtol(argv[++i], nullptr, 10);
      if (*connect_timeout_ms <= 0) usage("--connect-timeout-ms needs a positive number");
    } else {
      usage(("unknown option " + arg).c_str());
    }
  }
  if (!config_path) usage("--config is required");

  launcher::LauncherEnvironment environment = launcher::default_environment();
  const auto config_text = launcher::read_whole_file(*config_path);
  if (!config_text) usage(("cannot read " + *config_path).c_str());
  environment.config_text = *config_text;
  environment.release_url = release_url;
  if (exe_dir) {
    // As if the launcher's executable stood in that folder.
    environment.executable_path = [dir = *exe_dir] {
      return std::optional<std::filesystem::path>(dir / "brackwater-launcher");
    };
  }
  if (ca_path) {
    const auto pem = launcher::read_whole_file(*ca_path);
    if (!pem) usage(("cannot read " + *ca_path).c_str());
    launcher::set_extra_root_certificates(*pem);
  }

  auto sync_options = launcher::sync_http_client_options();
  if (read_timeout_ms) sync_options.read_timeout = std::chrono::milliseconds(*read_timeout_ms);
  if (connect_timeout_ms) {
    sync_options.connect_timeout = std::chrono::milliseconds(*connect_timeout_ms);
  }
  launcher::set_sync_http_client_options(sync_options);

  launcher::shell::HeadlessBackend backend({
      .on_event =
          [](std::string_view event, const std::string& payload) {
            output.line(launcher::testing::event_line(event, payload));
          },
      .on_started =
          [](HeadlessLoop& loop) { std::thread([&loop] { read_commands(loop); }).detach(); },
      .before_exit = [](int) { pending.wait_for_none(); },
  });
  launcher::run(
      {.arguments = {argv[0]}, .backend = &backend, .environment = std::move(environment)});
  return 0;
}
