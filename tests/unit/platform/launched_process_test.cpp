#include "platform/launched_process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "fakes/eventually.hpp"
#include "fakes/temp_folder.hpp"
#include "platform/launch_platform.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"

namespace launcher::inline platform {

// Readable failures: gtest finds these next to the types.
void PrintTo(const ExitStatus& status, std::ostream* out) {
  *out << "exit code " << status.code;
  if (status.signal) *out << " by signal " << *status.signal;
}
void PrintTo(const StillRunning&, std::ostream* out) {
  *out << "still running";
}
void PrintTo(const PollError& error, std::ostream* out) {
  *out << "poll error " << error.text;
}

namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

const std::filesystem::path kProbe = LAUNCHER_PROCESS_PROBE;

using testing::eventually;

std::optional<ExitStatus> wait_for_exit(LaunchedProcess& process) {
  std::optional<ExitStatus> exit;
  const bool ended = eventually([&] {
    const PollResult poll = try_wait_process(process);
    if (const auto* error = std::get_if<PollError>(&poll)) {
      ADD_FAILURE() << "poll failed: " << error->text;
      return true;
    }
    if (const auto* status = std::get_if<ExitStatus>(&poll)) exit = *status;
    return exit.has_value();
  });
  EXPECT_TRUE(ended) << "process " << process.id() << " did not end";
  return exit;
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); none once the
// process is gone (reaped).
std::optional<char> process_state(pid_t pid) {
  std::string stat;
  try {
    stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The name in parentheses may hold anything; the state follows the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Every process (zombies too) whose parent is this test program.
std::set<pid_t> own_children() {
  std::set<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat;
    try {
      stat = read_file(entry.path() / "stat");
    } catch (const std::exception&) {
      continue;  // ended meanwhile
    }
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // After ") S " comes the parent's id.
    const pid_t parent = std::atoi(stat.c_str() + close + 4);
    if (parent == getpid()) children.insert(std::atoi(name.c_str()));
  }
  return children;
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// The launcher the game starts from is no clean process: it holds
// descriptors without close-on-exec, ignores SIGPIPE and its thread may block
// signals. None of that may reach the game.
class SpawnDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stray_.valid());
    ASSERT_EQ(fcntl(stray_.get(), F_GETFD) & FD_CLOEXEC, 0);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(sigaction(SIGPIPE, &ignore, &old_sigpipe_), 0);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask_), 0);
  }

  void TearDown() override {
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGPIPE, &old_sigpipe_, nullptr);
  }

  const TempFolder folder_;
  const FileDescriptor stray_{open("/dev/null", O_RDONLY)};
  struct sigaction old_sigpipe_ {};
  sigset_t old_mask_{};
};

struct StartCase {
  std::string_view name;
  std::vector<std::string> arguments;  // after the report file: the action, then any others
  std::string_view subfolder;          // the working folder below the test's folder
  ExitStatus exit;
  std::string_view gloss;
};

TEST_F(SpawnDetached, StartsTheProgramDetachedAndReportsHowItEnded) {
  const std::vector<StartCase> cases = {
      {"exit 0", {"exit=0"}, "", {0, std::nullopt}, ""},
      {"exit 3", {"exit=3"}, "", {3, std::nullopt}, ""},
      {"SIGSEGV", {"signal=11"}, "", {139, 11}, " (signal SIGSEGV)"},
      {"SIGKILL", {"signal=9"}, "", {137, 9}, " (signal SIGKILL)"},
      // The same code as a crash, but an exit of the program's own.
      {"exit 139", {"exit=139"}, "", {139, std::nullopt}, ""},
      {"empty argument", {"exit=0", "a", "", "b c"}, "", {0, std::nullopt}, ""},
      {"awkward arguments",
       {"exit=0", "line\nbreak", R"(quote" and \backslash)", "\t", "\xc3\xbcml\xc3\xa4ut"},
       "",
       {0, std::nullopt},
       ""},
      {"working folder", {"exit=0"}, "game folder/system", {0, std::nullopt}, ""},
  };
  // Only the standard streams the test itself has may show up in the child.
  std::vector<int> standard_streams;
  for (const int fd : {0, 1, 2}) {
    if (fcntl(fd, F_GETFD) != -1) standard_streams.push_back(fd);
  }

  int index = 0;
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path report = folder_ / ("report-" + std::to_string(index++) + ".json");
    const std::filesystem::path directory = folder_.path() / c.subfolder;
    std::filesystem::create_directories(directory);
    std::vector<std::string> arguments = {report.string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

    auto started = spawn_detached(kProbe, arguments, directory);
    ASSERT_TRUE(started.has_value()) << started.error().text;
    EXPECT_EQ(started->kind(), LaunchedProcess::Kind::spawned);

    const std::optional<ExitStatus> exit = wait_for_exit(*started);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, c.exit);
    EXPECT_EQ(posix_exit_gloss(*exit), c.gloss);
    // The process is reaped by now; the exit stays what it was.
    EXPECT_EQ(try_wait_process(*started), PollResult(c.exit));

    const nlohmann::json seen = nlohmann::json::parse(read_file(report));
    std::vector<std::string> expected_argv = {kProbe.string()};
    expected_argv.insert(expected_argv.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(seen["argv"].get<std::vector<std::string>>(), expected_argv);
    EXPECT_EQ(seen["cwd"].get<std::string>(), std::filesystem::canonical(directory).string());
    EXPECT_EQ(seen["fds"].get<std::vector<int>>(), standard_streams);
    EXPECT_EQ(seen["pid"].get<std::uint32_t>(), started->id());
    EXPECT_EQ(seen["sid"], seen["pid"]) << "not the leader of a session of its own";
    EXPECT_EQ(seen["pgid"], seen["pid"]);
    EXPECT_EQ(seen["blocked_signals"], nlohmann::json::array());
    EXPECT_EQ(seen["sigpipe"].get<std::string>(), "default");
  }
}

struct FailedStartCase {
  std::string_view name;
  std::string_view program;    // below the test's folder; empty: the probe
  std::string_view directory;  // below the test's folder
  int error;
};

TEST_F(SpawnDetached, AFailedStartIsTheStartsOwnErrorAndLeavesNoChild) {
  write_file(folder_ / "not-executable", "#!/bin/sh\nexit 0\n");
  chmod((folder_ / "not-executable").c_str(), 0644);
  // Neither a binary format nor a "#!" line: glibc's posix_spawn does not
  // fall back to the shell for these.
  write_file(folder_ / "no-format", std::string_view("\x01\x02\x03 not a program\n\xfe\xff"));
  chmod((folder_ / "no-format").c_str(), 0755);
  std::filesystem::create_directory(folder_ / "a-folder");
  write_file(folder_ / "a-file", "");

  const FailedStartCase cases[] = {
      {"missing program", "missing", "", ENOENT},
      {"program in a missing folder", "missing/l2", "", ENOENT},
      {"no execute permission", "not-executable", "", EACCES},
      {"program is a folder", "a-folder", "", EACCES},
      {"not an executable format", "no-format", "", ENOEXEC},
      {"missing working folder", "", "missing", ENOENT},
      {"working folder is a file", "", "a-file", ENOTDIR},
  };
  for (const FailedStartCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path program = c.program.empty() ? kProbe : folder_ / c.program;
    const std::set<pid_t> children_before = own_children();

    const auto started =
        spawn_detached(program, {(folder_ / "report").string(), "exit=0"}, folder_ / c.directory);

    ASSERT_FALSE(started.has_value()) << "started as " << started->id();
    EXPECT_EQ(started.error(), (OsError{os_error_text(c.error), c.error}));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "report"));
    // No child left behind, not even a zombie: every child now was there before.
    for (const pid_t child : own_children()) EXPECT_TRUE(children_before.contains(child)) << child;
  }
}

TEST_F(SpawnDetached, ATextWithANulIsRefusedBeforeAnythingStarts) {
  using namespace std::string_literals;
  const std::filesystem::path report = folder_ / "report";
  struct Case {
    std::string_view name;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path directory;
  };
  const Case cases[] = {
      {"program", kProbe.string() + "\0x"s, {report.string(), "exit=0"}, folder_.path()},
      {"argument", kProbe, {report.string(), "exit=0", "a\0b"s}, folder_.path()},
      {"working folder", kProbe, {report.string(), "exit=0"}, folder_.path().string() + "\0x"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = spawn_detached(c.program, c.arguments, c.directory);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), (OsError{std::string(kNulInLaunchText), std::nullopt}));
    EXPECT_FALSE(std::filesystem::exists(report));
  }
}

TEST_F(SpawnDetached, AProcessThatOutlivesItsHandleRunsOnAndIsReapedByItsId) {
  const std::size_t threads_before = thread_count();
  // Twice: the reaper's thread ends once nothing is left and must come back
  // for the next process.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::filesystem::path release = folder_ / ("release-" + std::to_string(round));
    pid_t pid = 0;
    {
      auto started = spawn_detached(
          kProbe, {(folder_ / "report").string(), "await=" + release.string()}, folder_.path());
      ASSERT_TRUE(started.has_value()) << started.error().text;
      pid = static_cast<pid_t>(started->id());
      EXPECT_EQ(try_wait_process(*started), PollResult(StillRunning{}));
    }

    // Dropped, yet neither killed nor waited for: it cannot end before the
    // release file exists.
    const std::optional<char> state = process_state(pid);
    ASSERT_TRUE(state.has_value()) << "process " << pid << " is gone";
    EXPECT_NE(*state, 'Z');

    write_file(release, "");
    const std::filesystem::path entry = "/proc/" + std::to_string(pid);
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(entry); }))
        << "process " << pid << " was left with state " << process_state(pid).value_or('?');
    EXPECT_TRUE(eventually([&] { return thread_count() <= threads_before; }))
        << "the reaper's thread did not end";
  }
}

// A hold that must last as long as the started program: a lock on a file,
// passed on as the program's one descriptor beyond the standard streams.
TEST_F(SpawnDetached, APassedDescriptorIsTheProgramsThirdAndOutlivesTheCallersOwn) {
  const std::filesystem::path locked = folder_ / "lock";
  const std::filesystem::path report = folder_ / "report";
  const std::filesystem::path release = folder_ / "release";
  std::vector<int> expected_fds;
  for (const int fd : {0, 1, 2}) {
    if (fcntl(fd, F_GETFD) != -1) expected_fds.push_back(fd);
  }
  expected_fds.push_back(3);
  const auto lock_is_free = [&] {
    const FileDescriptor probe(open(locked.c_str(), O_RDONLY | O_CLOEXEC));
    return flock(probe.get(), LOCK_EX | LOCK_NB) == 0;
  };

  std::optional<LaunchedProcess> started;
  {
    const FileDescriptor hold(open(locked.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(hold.valid());
    ASSERT_EQ(flock(hold.get(), LOCK_EX | LOCK_NB), 0);
    auto spawned = spawn_detached(kProbe, {report.string(), "await=" + release.string()},
                                  folder_.path(), hold.get());
    ASSERT_TRUE(spawned.has_value()) << spawned.error().text;
    started.emplace(std::move(*spawned));
  }
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
  const nlohmann::json seen = nlohmann::json::parse(read_file(report));
  EXPECT_EQ(seen["fds"].get<std::vector<int>>(), expected_fds);
  // The caller has closed its descriptor; the program still holds the lock.
  EXPECT_FALSE(lock_is_free());

  write_file(release, "");
  ASSERT_TRUE(wait_for_exit(*started).has_value());
  EXPECT_TRUE(lock_is_free());
}

}  // namespace
}  // namespace launcher::inline platform
