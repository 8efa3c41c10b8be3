// The update server's host name sent to a name server that never answers, as
// on a broken or captive network: Stop and each time limit end the request
// without waiting for the system's resolver to give up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/driver_session.hpp"
#include "fakes/silent_network.hpp"
#include "sync_world.hpp"

namespace launcher {
namespace {

using nlohmann::json;
using testing::kJobTime;
using testing::kSilentHost;
using testing::SilentNetwork;
using testing::SyncWorld;

const std::string kSilentManifestUrl = "https://" + kSilentHost + "/v2/files.xml";

// What curl says when a limit ends a transfer still waiting for its name.
const std::string kResolvingTimedOut = "Resolving timed out after ";

TEST(SilentNameServer, StopEndsTheSyncWhileItsLookupWaits) {
  const auto network = SilentNetwork::enter();
  if (!network) return;
  SyncWorld world;
  world.write_config(kSilentManifestUrl);
  auto session = world.start();
  ASSERT_TRUE(network->wait_for_query(kJobTime)) << session->error_output();

  const auto from = session->line_count();
  const auto settled = testing::stop_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  EXPECT_EQ(settled->value("status", ""), "Update cancelled.");
  EXPECT_FALSE(settled->value("ready", true));
  const auto seen = testing::statuses(*session, from);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Stopping..."), seen.end());
  EXPECT_TRUE(SilentNetwork::lookup_waiting()) << "the job waited for its lookup to give up";
  EXPECT_EQ(session->finish(), 0);
}

TEST(SilentNameServer, TheSyncsConnectLimitEndsItsLookup) {
  const auto network = SilentNetwork::enter();
  if (!network) return;
  SyncWorld world;
  world.write_config(kSilentManifestUrl);
  auto session = world.start({"--connect-timeout-ms", "1000"});

  const auto settled = testing::wait_until_settled(*session);
  ASSERT_TRUE(settled) << session->error_output();
  const std::string status = settled->value("status", "");
  EXPECT_TRUE(status.starts_with("Update failed: Could not download " + kSilentManifestUrl + ": " +
                                 kResolvingTimedOut))
      << status;
  EXPECT_FALSE(settled->value("syncing", true));
  EXPECT_TRUE(SilentNetwork::lookup_waiting()) << "the job waited for its lookup to give up";
  EXPECT_EQ(session->finish(), 0);
}

// The check's own limit, ten seconds, which no option shortens.
TEST(SilentNameServer, TheVersionChecksLimitEndsItsLookup) {
  const auto network = SilentNetwork::enter();
  if (!network) return;
  SyncWorld world;
  world.publish(testing::small_game());
  auto session = world.start({"--release-url", "https://" + kSilentHost + "/launcher.json"});

  const auto failed = session->wait_for_line(
      [](const json& line) {
        return line.is_object() && line.value("event", "") == "launcher:update" &&
               line["payload"]["launcherUpdateError"].is_string();
      },
      kJobTime);
  ASSERT_TRUE(failed) << session->error_output();
  const auto error = session->line(*failed)["payload"]["launcherUpdateError"].get<std::string>();
  EXPECT_TRUE(error.starts_with(kResolvingTimedOut)) << error;
  EXPECT_TRUE(SilentNetwork::lookup_waiting()) << "the check waited for its lookup to give up";
  EXPECT_EQ(session->finish(), 0);
}

}  // namespace
}  // namespace launcher
