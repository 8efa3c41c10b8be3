// Choices that arrive together, with the first one held at its broadcast
// (the one place between its change of the state and its request of a job
// where a test can stop it) while the second comes in: whatever the threads
// do, the choices take effect in the order they were sent and the last job
// installs what the state shows. Whole jobs run against a loopback HTTPS
// server.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/startup_sync.hpp"
#include "commands/task_commands.hpp"
#include "fakes/eventually.hpp"
#include "fakes/served_game.hpp"
#include "fakes/temp_folder.hpp"
#include "state/state_snapshot.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using runtime::TurnOrder;
using testing::eventually;
using testing::read_file;
using testing::served_effects_file;
using testing::served_realm_file;

constexpr auto kBound = 60s;  // against a hang only

// Every snapshot sent to the page; once armed, it holds the next broadcast
// until it is opened.
class HeldBroadcasts {
 public:
  void send(const std::string& payload) {
    std::unique_lock lock(mutex_);
    snapshots_.push_back(json::parse(payload));
    if (!armed_) return;
    armed_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !holding_; });
  }
  void arm() {
    const std::lock_guard lock(mutex_);
    armed_ = true;
  }
  bool wait_until_holding() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kBound, [this] { return holding_; });
  }
  void open() {
    {
      const std::lock_guard lock(mutex_);
      holding_ = false;
    }
    changed_.notify_all();
  }
  json last() const {
    const std::lock_guard lock(mutex_);
    return snapshots_.back();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json> snapshots_;
  bool armed_ = false;
  bool holding_ = false;
};

using Context = std::shared_ptr<LauncherContext>;

// A command as the dispatcher starts it: its turn taken when the page's
// message arrives (or none, for the folder choice, which takes its own once
// the folder is picked), its body on a thread of its own.
struct SentCommand {
  std::string name;
  bool turn_on_arrival = true;
  std::function<CommandResult(const Context&, const TurnOrder::Turn&)> body;
};

SentCommand select_realm(const std::string& realm) {
  return {"select " + realm, true, [realm](const Context& context, const TurnOrder::Turn& turn) {
            return launcher_select_realm(context, realm, turn);
          }};
}

SentCommand apply_effects(const std::string& option) {
  return {"effects " + option, true, [option](const Context& context, const TurnOrder::Turn& turn) {
            return launcher_apply_modifications(context, {{"effects", option}}, turn);
          }};
}

SentCommand choose_folder(const fs::path& folder) {
  return {"folder " + folder.filename().string(), false,
          [folder](const Context& context, const TurnOrder::Turn&) {
            return launcher_choose_install_dir(
                context, [folder](std::string_view, const std::optional<fs::path>&) {
                  return std::optional<fs::path>(folder);
                });
          }};
}

struct BurstCase {
  std::string name;
  std::function<SentCommand(const fs::path& other_folder)> first;
  SentCommand second;
  std::string realm;
  bool in_other_folder = false;
  std::string effects;
};

void PrintTo(const BurstCase& burst, std::ostream* out) {
  *out << burst.name;
}

class ChoiceBurst : public ::testing::TestWithParam<BurstCase> {
 protected:
  ChoiceBurst() : game_(folder_ / "game-folder"), served_(folder_.path()) {
    LauncherState state;
    state.install_dir = game_;
    context_ = std::make_shared<LauncherContext>(
        served_.config(), folder_ / "data", std::move(state),
        [broadcasts = broadcasts_](std::string_view event, const std::string& payload) {
          if (event == kStateEvent) broadcasts->send(payload);
        });
  }

  std::uint64_t generation() {
    return context_->sync_control.with(
        [](const SyncControl& control) { return control.job_generation; });
  }

  std::future<CommandResult> start(const SentCommand& command) {
    const TurnOrder::Turn turn =
        command.turn_on_arrival ? context_->choice_order.take() : TurnOrder::Turn();
    return std::async(std::launch::async, [context = context_, body = command.body, turn] {
      return body(context, turn);
    });
  }

  const testing::TempFolder folder_;
  const fs::path game_;
  testing::ServedGame served_;
  const std::shared_ptr<HeldBroadcasts> broadcasts_ = std::make_shared<HeldBroadcasts>();
  Context context_;
};

TEST_P(ChoiceBurst, TheLastJobInstallsWhatTheStateShowsAndTheLastChoiceWins) {
  const BurstCase& burst = GetParam();
  // The start-up check installs the seasonal realm and learns the options.
  startup_sync(context_);
  ASSERT_EQ(broadcasts_->last().value("status", ""), "Files are up to date.");

  const fs::path other = folder_ / "other-folder";
  broadcasts_->arm();
  auto first = start(burst.first(other));
  ASSERT_TRUE(broadcasts_->wait_until_holding());
  // The second choice arrives while the first is held: it either asks for
  // its job at once or waits for the first to have asked for its own.
  const std::uint64_t before = generation();
  auto second = start(burst.second);
  ASSERT_TRUE(eventually(
      [&] { return generation() != before || context_->choice_order.waiting() > 0; }, kBound));
  broadcasts_->open();
  ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
  ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
  const CommandResult first_reply = first.get();
  const CommandResult second_reply = second.get();
  ASSERT_TRUE(first_reply) << first_reply.error();
  ASSERT_TRUE(second_reply) << second_reply.error();

  const fs::path folder = burst.in_other_folder ? other : game_;
  const json shown = json::parse(*second_reply);
  EXPECT_EQ(shown.value("selectedRealm", ""), burst.realm);
  EXPECT_EQ(shown.value("installDir", ""), folder.string());
  EXPECT_EQ(shown["modifications"], json({{"effects", burst.effects}}));
  EXPECT_EQ(shown.value("status", ""), "Files are up to date.");
  EXPECT_TRUE(shown.value("ready", false));
  EXPECT_EQ(broadcasts_->last(), shown);
  // What the last job installed, and what the next start reads.
  EXPECT_EQ(read_file(folder / "system/realm.ini"), served_realm_file(burst.realm));
  EXPECT_EQ(read_file(folder / "system/effects.dat"), served_effects_file(burst.effects));
  const json stored = json::parse(read_file(context_->app_data_dir / "launcher-state.json"));
  EXPECT_EQ(stored.value("selectedRealm", ""), burst.realm);
  EXPECT_EQ(stored.value("installDir", ""), folder.string());
}

INSTANTIATE_TEST_SUITE_P(
    ChoicesSentTogether, ChoiceBurst,
    ::testing::Values(BurstCase{.name = "TwoRealms",
                                .first = [](const fs::path&) { return select_realm("longterm"); },
                                .second = select_realm("seasonal"),
                                .realm = "seasonal",
                                .effects = "high"},
                      BurstCase{.name = "FolderThenRealm",
                                .first = [](const fs::path& other) { return choose_folder(other); },
                                .second = select_realm("longterm"),
                                .realm = "longterm",
                                .in_other_folder = true,
                                .effects = "high"},
                      BurstCase{.name = "CustomisationThenRealm",
                                .first = [](const fs::path&) { return apply_effects("low"); },
                                .second = select_realm("longterm"),
                                .realm = "longterm",
                                .effects = "low"}),
    [](const ::testing::TestParamInfo<BurstCase>& burst) { return burst.param.name; });

}  // namespace
}  // namespace launcher
