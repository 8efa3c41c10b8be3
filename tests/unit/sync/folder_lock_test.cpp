// One job at a time per game folder, whoever runs it: a second holder waits
// (and can be stopped while it waits); other folders never wait.
#include "sync/folder_lock.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <optional>
#include <thread>

#include "fakes/temp_folder.hpp"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempFolder;

class FolderLockTest : public ::testing::Test {
 protected:
  FolderLockTest() {
    fs::create_directories(folder_ / "one");
    fs::create_directories(folder_ / "two");
  }

  SyncResult<FolderLock> lock(const std::string& game, const runtime::CancellationToken& token,
                              const std::function<void()>& on_wait) {
    return lock_game_folder(folder_ / "data", folder_ / game, token, on_wait);
  }

  const TempFolder folder_;
};

TEST_F(FolderLockTest, ASecondHolderOfTheSameFolderWaitsUntilTheFirstLetsGo) {
  std::optional<SyncResult<FolderLock>> first = lock("one", {}, [] { FAIL(); });
  ASSERT_TRUE(*first);
  EXPECT_FALSE((*first)->waited());

  std::promise<void> waiting;
  auto second =
      std::async(std::launch::async, [&] { return lock("one", {}, [&] { waiting.set_value(); }); });
  ASSERT_EQ(waiting.get_future().wait_for(30s), std::future_status::ready);
  first.reset();
  ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
  const auto taken = second.get();
  ASSERT_TRUE(taken);
  EXPECT_TRUE(taken->waited());
}

TEST_F(FolderLockTest, WaitingEndsWhenTheJobIsCancelled) {
  const auto first = lock("one", {}, [] {});
  ASSERT_TRUE(first);
  const runtime::CancellationToken token;
  const auto second = lock("one", token, [&] { token.cancel(); });
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is_cancelled());
}

TEST_F(FolderLockTest, AnotherFolderIsNeverWaitedFor) {
  const auto first = lock("one", {}, [] {});
  ASSERT_TRUE(first);
  const auto other = lock("two", {}, [] { FAIL(); });
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->waited());
  EXPECT_NE(folder_lock_path(folder_ / "data", folder_ / "one"),
            folder_lock_path(folder_ / "data", folder_ / "two"));
}

}  // namespace
}  // namespace launcher
