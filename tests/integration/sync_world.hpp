// One scenario of the synchronisation as a whole: a published game on a
// loopback HTTPS server, the application data folder, the game folder and
// the headless driver's configuration.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/data_folder_name.hpp"
#include "fakes/driver_session.hpp"
#include "fakes/https_test_server.hpp"
#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"

namespace launcher::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

inline const std::string kDriver = LAUNCHER_DRIVER_PATH;
// Against a hang only: a sanitizer build on a loaded machine can take
// minutes over the largest files.xml bodies.
inline constexpr auto kJobTime = 180s;

inline const TestCertificates& certificates() {
  static const TestCertificates made = make_test_certificates();
  return made;
}

using SourceFiles = std::map<std::string, std::string>;  // manifest path to content

// A small game: common files, one file per realm and two options of one
// modification group.
inline SourceFiles small_game() {
  return {
      {"common-client/system/l2.exe", "#!/bin/sh\necho game\n"},
      {"common-client/system/data.bin", incompressible_bytes(200 * 1024, 1)},
      {"common-client/readme.txt", "Welcome to Brackwater.\n"},
      {"common-client/maps/a b#1.map", "map with an awkward name"},
      {"common-client/system/seasonal/realm.ini", "realm=seasonal\n"},
      {"common-client/system/longterm/realm.ini", "realm=longterm\n"},
      {"common-client/system/mods/effects/high/effects.dat", "high effects"},
      {"common-client/system/mods/effects/low/effects.dat", "low"},
  };
}

// Everything one scenario needs: the published tree and its server, the
// application data folder, the game folder and the driver's configuration.
class SyncWorld {
 public:
  explicit SyncWorld(HttpsTestServerOptions server_options = {}) {
    server_options.root = served();
    fs::create_directories(served() / "v2");
    fs::create_directories(game());
    server_ = std::make_unique<HttpsTestServer>(certificates(), server_options);
    write_file(root_ / "ca.pem", certificates().ca_pem);
    write_config(manifest_url());
  }

  fs::path served() const { return root_ / "served"; }
  fs::path game() const { return root_ / "Brackwater Game"; }
  fs::path data_home() const { return root_ / "data"; }
  fs::path app_data() const { return data_home() / kDataFolderName; }
  HttpsTestServer& server() { return *server_; }
  std::string manifest_url() const { return server_->base_url() + "/v2/files.xml"; }

  // The seasonal realm starts the game with `seasonal_arguments`.
  void write_config(const std::string& manifest_url,
                    const json& seasonal_arguments = json::array()) {
    const json config = {{"homePage", "https://www.brackwater.example/"},
                         {"updaterBaseUrl", "https://www.brackwater.example/html/updater/"},
                         {"manifestUrl", manifest_url},
                         {"realms", json::array({
                                        {{"id", "seasonal"},
                                         {"label", "Seasonal"},
                                         {"infoPage", "s.html"},
                                         {"launchExecutable", "system/l2.exe"},
                                         {"launchArguments", seasonal_arguments}},
                                        {{"id", "longterm"},
                                         {"label", "Long term"},
                                         {"infoPage", "l.html"},
                                         {"launchExecutable", "system/l2.exe"},
                                         {"launchArguments", json::array()}},
                                        {{"id", "test"},
                                         {"label", "Test Server"},
                                         {"infoPage", "/"},
                                         {"launchExecutable", "system/l2.exe"},
                                         {"launchArguments", json::array()}},
                                    })}};
    write_file(root_ / "launcher.config.json", config.dump(2));
  }

  // Publishes the files under served/v2; returns what files.xml lists.
  std::vector<PublishedFile> publish(const SourceFiles& files, PublishOptions options = {}) {
    const fs::path source = root_ / "source";
    fs::remove_all(source);
    for (const auto& [path, content] : files) write_file(source / path, content);
    fs::remove_all(served() / "v2");
    auto published = publish_folder(source, served() / "v2", options);
    EXPECT_TRUE(published) << published.error();
    return published ? *published : std::vector<PublishedFile>{};
  }

  // `runner`, when given, is a program and its first arguments that run the
  // driver (its path and arguments follow them).
  std::unique_ptr<DriverSession> start(std::vector<std::string> extra = {},
                                       std::map<std::string, std::string> environment = {},
                                       std::vector<std::string> runner = {}) {
    std::vector<std::string> arguments = {"--config",  (root_ / "launcher.config.json").string(),
                                          "--ca",      (root_ / "ca.pem").string(),
                                          "--exe-dir", game().string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    environment["XDG_DATA_HOME"] = data_home().string();
    std::string program = kDriver;
    if (!runner.empty()) {
      program = runner.front();
      runner.push_back(kDriver);
      arguments.insert(arguments.begin(), runner.begin() + 1, runner.end());
    }
    return std::make_unique<DriverSession>(DriverSessionOptions{
        .driver = program, .arguments = arguments, .environment = environment});
  }

  // The game folder's files (not folders), relative, with their content.
  std::map<std::string, std::string> game_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(game())) {
      if (entry.is_regular_file()) {
        files[fs::relative(entry.path(), game()).generic_string()] = read_file(entry.path());
      }
    }
    return files;
  }

  int packed_requests() const {
    int count = 0;
    for (const auto& request : server_->requests()) count += request.path.ends_with(".zst");
    return count;
  }

 private:
  TempFolder root_;
  std::unique_ptr<HttpsTestServer> server_;
};

// Where each source file of `small_game` lands for the seasonal realm with
// the default effects choice (high).
inline std::map<std::string, std::string> installed_small_game() {
  const SourceFiles source = small_game();
  return {
      {"system/l2.exe", source.at("common-client/system/l2.exe")},
      {"system/data.bin", source.at("common-client/system/data.bin")},
      {"readme.txt", source.at("common-client/readme.txt")},
      {"maps/a b#1.map", source.at("common-client/maps/a b#1.map")},
      {"system/realm.ini", source.at("common-client/system/seasonal/realm.ini")},
      {"system/effects.dat", source.at("common-client/system/mods/effects/high/effects.dat")},
  };
}

// Whether a snapshot shows a job's end.
inline bool shows_an_end(const json& snapshot) {
  const std::string status = snapshot.value("status", "");
  return status.starts_with("Files are up to date") || status.starts_with("Update failed") ||
         status == "Update cancelled.";
}

// The end of the start-up synchronisation: the first snapshot that shows an
// end, which only that job can write while no command has been sent.
// Broadcasts leave in the order their snapshots were taken, yet once a job
// has ended a later broadcast can still show that end again (the version
// check sends one whenever its thread runs, and until the next job begins
// the state it copies shows the last end), so the end of a command's job is
// never looked for from a line on: run_command_until_settled waits for the
// command itself.
inline std::optional<json> wait_until_settled(const DriverSession& session) {
  const auto index = session.wait_for_line(
      [](const json& line) {
        return line.is_object() && line.value("event", "") == "launcher:update" &&
               shows_an_end(line["payload"]);
      },
      kJobTime);
  if (!index) return std::nullopt;
  return session.line(*index)["payload"];
}

// The first end after a line index may be an earlier job's, shown again:
// see above.
template <typename Index = void>
std::optional<json> wait_until_settled(const DriverSession&, std::size_t) {
  static_assert(sizeof(Index) == 0,
                "wait for the command's own end: run_command_until_settled or "
                "settled_after_reply");
  return std::nullopt;
}

// A snapshot without the version check's fields. That check changes them
// and then broadcasts once, apart and whenever its thread runs, so the last
// broadcast and the state asked for after it can differ in them while all
// else stands still.
inline json without_the_version_check(json state) {
  for (const char* field : {"launcherUpdate", "launcherUpToDate", "launcherUpdateError"}) {
    state.erase(field);
  }
  return state;
}

// The state as it is now, asked for: no broadcast is taken for it.
inline std::optional<json> current_state(DriverSession& session) {
  const auto from = session.line_count();
  session.send("launcher_get_state");
  const auto reply = session.wait_for_reply("launcher_get_state", kJobTime, from);
  if (!reply || !reply->value("ok", false)) {
    ADD_FAILURE() << "no state: " << (reply ? reply->dump() : session.error_output());
    return std::nullopt;
  }
  return (*reply)["value"];
}

// Asks for the state until `holds` is true of it; that state, or nothing
// after `timeout`. A status that a job shows only for a moment may be
// missed: wait for those in the job's own broadcasts.
inline std::optional<json> wait_for_state(DriverSession& session,
                                          const std::function<bool(const json&)>& holds,
                                          const std::chrono::milliseconds timeout = kJobTime) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto state = current_state(session);
    if (!state || holds(*state)) return state;
    if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

// The state once the job of `command`, sent at line `from`, has ended. The
// commands that start a job (a full check, a realm, a folder or a
// customisation) reply only once that job has ended, and the job broadcasts
// its end before that: as broadcasts leave in the order their snapshots were
// taken, the last one before the reply shows the state the job ended in, which
// is the state asked for after the reply but for the version check's fields.
inline std::optional<json> settled_after_reply(DriverSession& session, const std::string& command,
                                               const std::size_t from) {
  const auto replied = session.wait_for_line(
      [&](const json& line) { return line.is_object() && line.value("reply", "") == command; },
      kJobTime, from);
  if (!replied) {
    ADD_FAILURE() << "no reply to " << command << ": " << session.error_output();
    return std::nullopt;
  }
  const json reply = session.line(*replied);
  if (!reply.value("ok", false)) {
    ADD_FAILURE() << command << " was refused: " << reply.dump();
    return std::nullopt;
  }
  auto state = current_state(session);
  if (!state) return state;
  const auto lines = session.lines();
  std::optional<json> shown;
  for (std::size_t i = from; i < *replied; ++i) {
    if (lines[i].is_object() && lines[i].value("event", "") == "launcher:update") {
      shown = lines[i]["payload"];
    }
  }
  if (!shown) {
    ADD_FAILURE() << command << " replied before its job broadcast anything";
  } else {
    EXPECT_EQ(without_the_version_check(*shown), without_the_version_check(*state))
        << "the last broadcast before the reply to " << command;
  }
  return state;
}

// Sends a command that starts a job and gives the state that job ended in.
inline std::optional<json> run_command_until_settled(DriverSession& session,
                                                     const std::string& command,
                                                     const json& args = json::object()) {
  const auto from = session.line_count();
  session.send(command, args);
  return settled_after_reply(session, command, from);
}

// Stops the running job and gives the state it ended in.
inline std::optional<json> stop_until_settled(DriverSession& session) {
  session.send("launcher_stop_sync");
  return wait_for_state(session, [](const json& state) { return !state.value("syncing", true); });
}

// Ends the driver run (it must end cleanly), clears the server's log and
// starts the launcher again; the state its start-up synchronisation ends in.
inline std::optional<json> restart(SyncWorld& world, std::unique_ptr<DriverSession>& session) {
  EXPECT_EQ(session->finish(), 0);
  world.server().reset_log();
  session = world.start();
  return wait_until_settled(*session);
}

// Presses Play and waits for the game's start to be reported: Play's reply
// and the status its launch ends in come only from this press.
inline ::testing::AssertionResult starts_the_game(DriverSession& session) {
  const auto from = session.line_count();
  session.send("launcher_play");
  const auto reply = session.wait_for_reply("launcher_play", kJobTime, from);
  if (!reply) return ::testing::AssertionFailure() << "launcher_play got no reply";
  if ((*reply)["ok"] != true) return ::testing::AssertionFailure() << reply->dump();
  if (!session.wait_for_status("Game launch completed.", kJobTime, from)) {
    return ::testing::AssertionFailure() << "the launch did not complete";
  }
  return ::testing::AssertionSuccess();
}

inline std::vector<std::string> statuses(const DriverSession& session, std::size_t from = 0) {
  std::vector<std::string> result;
  const auto lines = session.lines();
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].is_object() && lines[i].value("event", "") == "launcher:update") {
      result.push_back(lines[i]["payload"].value("status", ""));
    }
  }
  return result;
}

inline bool has_temporary_files(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".morrowgate-")) return true;
  }
  return false;
}

}  // namespace launcher::testing
