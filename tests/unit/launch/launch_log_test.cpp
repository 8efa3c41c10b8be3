/*
 * Tests the launch diagnostics log: the exact bytes of a line, appending with a lock file beside
 * the log, and moving a log that is over kLaunchLogLimit aside to a previous log. They also check
 * that failures are printed to standard error and that symbolic links at the log's names are
 * refused. StderrCapture redirects file descriptor 2 so the tests can read that error text.
 * logged_lines parses a log, and times_out_of_order checks that the times never go back. The
 * concurrency tests release their writers together through a pipe, a latch or a flock on a gate
 * file. They check that lines are never split or lost and that no generation is dropped at
 * rotation.
 */
#include "launch/launch_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <latch>
#include <string_view>
#include <thread>
#include <vector>

#include "fakes/child_process.hpp"
#include "fakes/eventually.hpp"
#include "fakes/temp_folder.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"

namespace launcher {
namespace {

using testing::ChildOptions;
using testing::ChildResult;
using testing::eventually;
using testing::names_in;
using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Lines appended by this test process carry this pid, so expected text is built from it.
const std::string kPid = std::to_string(::getpid());

// Points standard error at a file while it lives, so a test can read what the
// log printed there.
class StderrCapture {
 public:
  StderrCapture() {
    // Flushes before the swap, so output buffered earlier goes to the real standard error and not
    // into the capture.
    std::fflush(stderr);
    original_ = FileDescriptor(::dup(STDERR_FILENO));
    // This descriptor closes when the constructor ends, but file descriptor 2 keeps the file open
    // after the dup2.
    const FileDescriptor file(
        ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // On failure the test is marked failed, but the object still exists, and finish() returns
    // whatever the file holds.
    if (!original_.valid() || !file.valid() || ::dup2(file.get(), STDERR_FILENO) < 0) {
      ADD_FAILURE() << "cannot capture standard error: " << last_os_error_text();
    }
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Restores standard error if finish() was never called, such as when an assertion returns early.
  ~StderrCapture() { restore(); }

  // Gives standard error back and returns what was written to it meanwhile.
  std::string finish() {
    restore();
    return read_file(path_);
  }

 private:
  // Flushes first so stdio output reaches the file before descriptor 2 is pointed back. Resetting
  // original_ makes a second restore do nothing.
  void restore() {
    if (!original_.valid()) return;
    std::fflush(stderr);
    ::dup2(original_.get(), STDERR_FILENO);
    original_ = FileDescriptor();
  }

  TempFolder folder_;
  // Built from folder_, which is declared above it and so is initialized first.
  std::filesystem::path path_ = folder_ / "stderr.txt";
  FileDescriptor original_;
};

TEST(LaunchLogLineTest, ExactBytes) {
  struct Case {
    std::uint64_t epoch_ms;
    std::uint64_t pid;
    std::string_view message;
    std::string_view expected;
  };
  // CR and LF are written as backslash-r and backslash-n. A backslash that is already in the text
  // stays as it is. Tabs and other control bytes pass through. An empty message still ends in a
  // space and a newline.
  const Case cases[] = {
      {1'700'000'000'123, 4242, "Game started",
       "[1700000000123 UTC epoch ms] launcher=0.5.0 pid=4242 Game started\n"},
      {1, 7, "a\r\nb", "[1 UTC epoch ms] launcher=0.5.0 pid=7 a\\r\\nb\n"},
      {1, 7, "lone\rcr lone\nlf", "[1 UTC epoch ms] launcher=0.5.0 pid=7 lone\\rcr lone\\nlf\n"},
      {1, 7, "already \\n escaped", "[1 UTC epoch ms] launcher=0.5.0 pid=7 already \\n escaped\n"},
      {1, 7, "tab\there\x01", "[1 UTC epoch ms] launcher=0.5.0 pid=7 tab\there\x01\n"},
      {1, 7, "", "[1 UTC epoch ms] launcher=0.5.0 pid=7 \n"},
      {0, 1, "x", "[0 UTC epoch ms] launcher=0.5.0 pid=1 x\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(launch_log_line(c.epoch_ms, c.pid, c.message), c.expected) << c.message;
  }
}

TEST(AppendLaunchLogTest, MakesMissingFoldersAndStartsTheLog) {
  const TempFolder temp;
  const std::filesystem::path folder = temp / "data" / "launcher";

  // Neither "data" nor "launcher" exists yet; the append creates both.
  append_launch_log_at(folder, "first", 1234);

  EXPECT_EQ(launch_log_path(folder), folder / "launcher-launch.log");
  // The lock file is created next to the log on the first append.
  EXPECT_EQ(names_in(folder),
            (std::vector<std::string>{"launcher-launch.lock", "launcher-launch.log"}));
  EXPECT_EQ(read_file(folder / "launcher-launch.log"),
            "[1234 UTC epoch ms] launcher=0.5.0 pid=" + kPid + " first\n");
}

TEST(AppendLaunchLogTest, KeepsWhatTheLogHeld) {
  const TempFolder folder;
  write_file(folder / "launcher-launch.log", "earlier\n");

  append_launch_log_at(folder.path(), "one", 5);
  // append_launch_log takes the current time, so only the form of its line is checked, with a
  // nonzero time.
  append_launch_log(folder.path(), "two");

  const std::string content = read_file(folder / "launcher-launch.log");
  const std::string first = "[5 UTC epoch ms] launcher=0.5.0 pid=" + kPid + " one\n";
  // 8 is the length of "earlier\n", the content that was there before.
  ASSERT_EQ(content.substr(0, 8 + first.size()), "earlier\n" + first);
  EXPECT_TRUE(std::regex_match(
      content.substr(8 + first.size()),
      std::regex("\\[[1-9][0-9]* UTC epoch ms\\] launcher=0\\.5\\.0 pid=" + kPid + " two\n")));
}

TEST(AppendLaunchLogTest, MovesALogOverTheLimitAside) {
  struct Case {
    std::string name;
    std::uint64_t size;
    bool older_previous;
    bool moved_aside;
  };
  // A log of exactly the limit stays in place. One byte more moves it to the previous log,
  // replacing any older one, before the new line is written.
  const Case cases[] = {
      {"at_limit", kLaunchLogLimit, false, false},
      {"at_limit_beside_previous", kLaunchLogLimit, true, false},
      {"over_limit", kLaunchLogLimit + 1, false, true},
      {"over_limit_replacing_previous", kLaunchLogLimit + 1, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder folder;
    const std::string before(c.size, 'x');
    write_file(folder / "launcher-launch.log", before);
    if (c.older_previous) write_file(folder / "launcher-launch.previous.log", "older\n");
    const std::string line = launch_log_line(9, static_cast<std::uint64_t>(::getpid()), "next");

    append_launch_log_at(folder.path(), "next", 9);

    const std::string log = read_file(folder / "launcher-launch.log");
    const auto previous = folder / "launcher-launch.previous.log";
    if (c.moved_aside) {
      EXPECT_EQ(log, line);
      // EXPECT_TRUE on == keeps gtest from printing the limit-sized strings if the check fails.
      EXPECT_TRUE(read_file(previous) == before);
    } else {
      EXPECT_TRUE(log == before + line);
      if (c.older_previous) {
        EXPECT_EQ(read_file(previous), "older\n");
      } else {
        EXPECT_FALSE(std::filesystem::exists(previous));
      }
    }
  }
}

// A non-empty folder takes the previous log's name, so moving the full log aside fails with
// EISDIR. Each append retries the move, fails again and loses its message, while the full log is
// left untouched.
TEST(AppendLaunchLogTest, APreviousLogThatCannotGoCostsEveryMessage) {
  const TempFolder folder;
  const std::string before(kLaunchLogLimit + 1, 'x');
  write_file(folder / "launcher-launch.log", before);
  // A folder with something in it can be neither unlinked nor renamed over.
  write_file(folder / "launcher-launch.previous.log" / "keep", "kept");

  StderrCapture capture;
  append_launch_log_at(folder.path(), "lost", 1);
  append_launch_log_at(folder.path(), "lost again", 2);
  const std::string errors = capture.finish();

  const std::string failure = "Cannot write launch diagnostics: " + os_error_text(EISDIR) + "\n";
  EXPECT_EQ(errors, failure + failure);
  EXPECT_TRUE(read_file(folder / "launcher-launch.log") == before);
  EXPECT_EQ(read_file(folder / "launcher-launch.previous.log" / "keep"), "kept");
  EXPECT_EQ(names_in(folder.path()),
            (std::vector<std::string>{"launcher-launch.lock", "launcher-launch.log",
                                      "launcher-launch.previous.log"}));
}

TEST(AppendLaunchLogTest, AFolderThatCannotBeMadeCostsTheMessage) {
  const TempFolder temp;
  write_file(temp / "file", "plain");

  StderrCapture capture;
  // The parent path is a plain file, so the folders cannot be created. The error text ends with
  // the OS error number in parentheses.
  append_launch_log_at(temp / "file" / "launcher", "lost", 1);
  const std::string errors = capture.finish();

  EXPECT_TRUE(std::regex_match(
      errors, std::regex("Cannot write launch diagnostics: [^\n]+ \\(os error [0-9]+\\)\n")))
      << errors;
  EXPECT_EQ(read_file(temp / "file"), "plain");
}

// Waits for a child, killing it should it hang.
int wait_for_exit(const pid_t child) {
  // Polls every 10ms for up to 60 seconds. On timeout it kills and reaps the child and returns -1.
  // A child killed by a signal also gives -1.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string child_message(const int child, const int index) {
  // The 180-byte filler uses a letter of its own for each child ('a' for child 0, 'b' for child
  // 1). A line that mixed two children's bytes would then fail the comparison.
  return "child " + std::to_string(child) + " line " + std::to_string(index) + " " +
         std::string(180, static_cast<char>('a' + child));
}

TEST(AppendLaunchLogTest, LinesOfTwoProcessesStayWhole) {
  constexpr int kChildren = 2;
  constexpr int kLines = 2000;
  constexpr std::uint64_t kTime = 1'700'000'000'000;
  const TempFolder folder;

  // The children wait on this pipe so that their appends overlap.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  FileDescriptor gate_read(gate[0]);
  FileDescriptor gate_write(gate[1]);

  std::map<pid_t, int> children;
  for (int child = 0; child < kChildren; ++child) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // The child closes its copy of the write end. The read then returns only when the parent
      // closes its own write end, which releases both children at once.
      gate_write = FileDescriptor();
      char ignored = 0;
      // The read is retried when a signal interrupts it; EOF (0) ends the wait.
      while (::read(gate_read.get(), &ignored, 1) < 0 && errno == EINTR) {
      }
      for (int index = 0; index < kLines; ++index) {
        append_launch_log_at(folder.path(), child_message(child, index), kTime);
      }
      ::_exit(0);
    }
    children[pid] = child;
  }
  gate_write = FileDescriptor();
  for (const auto& [pid, child] : children) {
    EXPECT_EQ(wait_for_exit(pid), 0) << "child " << child;
  }

  // Every line must be the next expected line of one child.
  std::map<pid_t, int> next_index;
  // The expected size is the sum of every formatted line. It must stay within the limit, or a
  // rotation would split the content over two files.
  std::uint64_t total = 0;
  for (const auto& [pid, child] : children) {
    next_index[pid] = 0;
    for (int index = 0; index < kLines; ++index) {
      total += launch_log_line(kTime, static_cast<std::uint64_t>(pid), child_message(child, index))
                   .size();
    }
  }
  ASSERT_LE(total, kLaunchLogLimit) << "the log would be moved aside during the test";
  const std::string content = read_file(folder / "launcher-launch.log");
  ASSERT_EQ(content.size(), total);
  std::size_t start = 0;
  // Each line must equal the next pending line of one child. This proves every line is whole and
  // each child's lines are in order. The final check proves that none are missing.
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "unterminated last line";
    const std::string_view line(content.data() + start, end + 1 - start);
    bool matched = false;
    for (auto& [pid, index] : next_index) {
      if (index < kLines && line == launch_log_line(kTime, static_cast<std::uint64_t>(pid),
                                                    child_message(children[pid], index))) {
        ++index;
        matched = true;
        break;
      }
    }
    ASSERT_TRUE(matched) << "split or foreign line at byte " << start << ": " << line;
    start = end + 1;
  }
  for (const auto& [pid, index] : next_index) EXPECT_EQ(index, kLines) << "pid " << pid;
}


struct LoggedLine {
  std::uint64_t epoch_ms = 0;
  std::uint64_t pid = 0;
  std::string message;
};

// The lines of a log in their order; a line not of the log's form fails the
// test that reads it.
std::vector<LoggedLine> logged_lines(const std::string& content) {
  // Group 1 is the time, group 2 the pid, group 3 the message, without the newline.
  static const std::regex form("\\[([0-9]+) UTC epoch ms\\] launcher=0\\.5\\.0 pid=([0-9]+) (.*)");
  std::vector<LoggedLine> lines;
  std::size_t start = 0;
  while (start < content.size()) {
    const std::size_t end = content.find('\n', start);
    // Text after the last newline is reported, and parsing stops there.
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated last line: " << content.substr(start);
      break;
    }
    const std::string line = content.substr(start, end - start);
    std::smatch parts;
    // A malformed line fails the test but is skipped, so the lines after it are still returned.
    if (!std::regex_match(line, parts, form)) {
      ADD_FAILURE() << "not a log line: " << line;
    } else {
      lines.push_back({.epoch_ms = std::stoull(parts[1]),
                       .pid = std::stoull(parts[2]),
                       .message = parts[3]});
    }
    start = end + 1;
  }
  return lines;
}

// Where the time goes back from one line to the next, as "line N: A after B".
std::vector<std::string> times_out_of_order(const std::vector<LoggedLine>& lines) {
  std::vector<std::string> out_of_order;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    if (lines[i].epoch_ms < lines[i - 1].epoch_ms) {
      out_of_order.push_back("line " + std::to_string(i) + ": " +
                             std::to_string(lines[i].epoch_ms) + " after " +
                             std::to_string(lines[i - 1].epoch_ms));
    }
  }
  return out_of_order;
}

TEST(AppendLaunchLogTest, ThreadsOfOneProcessLogInTimeOrder) {
  constexpr int kThreads = 16;
  constexpr int kLines = 2000;
  const TempFolder folder;

  // The latch holds every thread until all 16 have arrived, so their appends overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (int index = 0; index < kLines; ++index) {
        append_launch_log(folder.path(),
                          "thread " + std::to_string(thread) + " line " + std::to_string(index));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  // The lines outgrow the limit: the previous generation comes first.
  std::vector<LoggedLine> lines = logged_lines(read_file(folder / "launcher-launch.previous.log"));
  const std::size_t previous_count = lines.size();
  const std::vector<LoggedLine> current = logged_lines(read_file(folder / "launcher-launch.log"));
  lines.insert(lines.end(), current.begin(), current.end());
  ASSERT_GT(previous_count, 0U);
  ASSERT_GT(current.size(), 0U);
  EXPECT_EQ(times_out_of_order(lines), std::vector<std::string>{});
}

// Runs the log appender in a thread of its own, so that several can run at
// once.
class Appender {
 public:
  Appender(const std::filesystem::path& log_folder, const std::string& tag, const int count,
           const std::filesystem::path& gate, const std::filesystem::path& ready)
      : thread_([this, log_folder, tag, count, gate, ready] {
          result_ = testing::run_child(ChildOptions{
              .arguments = {LAUNCHER_LOG_APPENDER, log_folder.string(), tag,
                            std::to_string(count), gate.string(), ready.string()},
              .input = "",
              .environment = {},
              .time_limit = std::chrono::seconds(120)});
        }) {}
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  // Joins the thread, so the child's result is never written after the Appender is gone.
  ~Appender() {
    if (thread_.joinable()) thread_.join();
  }

  const ChildResult& finish() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  // Declared before thread_, so it is constructed before the thread that writes it starts.
  ChildResult result_;
  std::thread thread_;
};

// Each round starts two processes at once on a log just over the limit, so
// that both find it due for rotation with their first line.
TEST(AppendLaunchLogTest, TwoProcessesAtTheLimitLoseNoGenerationAndNoLine) {
  constexpr int kRounds = 40;
  constexpr int kLines = 100;
  const std::string tags[] = {"first", "second"};
  // The limit plus a newline, so the log is one byte over the limit, and the first append of
  // either process finds it due for rotation.
  const std::string before = std::string(kLaunchLogLimit, 'x') + "\n";

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const TempFolder data;
    const TempFolder gates;
    write_file(data / "launcher-launch.log", before);
    write_file(gates / "gate", "");
    // Declared before the gate, so that a failed assertion opens the gate
    // before it waits for the appenders.
    std::vector<std::unique_ptr<Appender>> appenders;
    const FileDescriptor gate(::open((gates / "gate").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(gate.valid());
    // The gate stays locked while the appenders start.
    ASSERT_EQ(::flock(gate.get(), LOCK_EX), 0);

    for (const std::string& tag : tags) {
      appenders.push_back(
          std::make_unique<Appender>(data.path(), tag, kLines, gates / "gate", gates / tag));
    }
    // Waits up to 60 seconds until the ready file of each tag exists before it opens the gate.
    ASSERT_TRUE(eventually(
        [&] {
          return std::all_of(std::begin(tags), std::end(tags), [&](const std::string& tag) {
            return std::filesystem::exists(gates / tag);
          });
        },
        std::chrono::seconds(60)));
    // Unlocking the gate lets both appenders continue at the same moment.
    ASSERT_EQ(::flock(gate.get(), LOCK_UN), 0);
    for (std::size_t i = 0; i < appenders.size(); ++i) {
      const ChildResult& result = appenders[i]->finish();
      EXPECT_EQ(result.exit_code, 0) << tags[i];
      EXPECT_EQ(result.err, "") << tags[i];
    }

    // The generation that crossed the limit is kept whole, and every line of
    // both processes follows in the new log, each process's in its order.
    EXPECT_TRUE(read_file(data / "launcher-launch.previous.log") == before)
        << "the previous generation holds "
        << std::filesystem::file_size(data / "launcher-launch.previous.log") << " bytes";
    const std::vector<LoggedLine> lines = logged_lines(read_file(data / "launcher-launch.log"));
    std::map<std::string, std::vector<int>> indexes;
    for (const LoggedLine& line : lines) {
      // Each message is split at its first two spaces: the first word is the tag and the second is
      // the line index.
      const std::size_t blank = line.message.find(' ');
      const std::size_t second = line.message.find(' ', blank + 1);
      indexes[line.message.substr(0, blank)].push_back(
          std::stoi(line.message.substr(blank + 1, second - blank - 1)));
    }
    std::vector<int> expected(kLines);
    for (int index = 0; index < kLines; ++index) expected[static_cast<std::size_t>(index)] = index;
    for (const std::string& tag : tags) EXPECT_EQ(indexes[tag], expected) << tag;
    // Only the two tags appear, so no line came from elsewhere.
    EXPECT_EQ(indexes.size(), std::size(tags));
    // Both read the clock under the same lock.
    EXPECT_EQ(times_out_of_order(lines), std::vector<std::string>{});
    // Stops after the first failing round, so one fault does not repeat 40 times in the output.
    if (::testing::Test::HasFailure()) break;
  }
}

TEST(AppendLaunchLogTest, ALinkAtALogNameIsNotWrittenThrough) {
  struct Case {
    std::string name;
    std::string_view link_name;
    bool target_exists;
  };
  // A symbolic link takes the log's name or the lock's name, pointing at a file or at nothing.
  // Either way the append fails with ELOOP, and the link and its target are left as they were.
  const Case cases[] = {
      {"log to a file", "launcher-launch.log", true},
      {"log to nothing yet", "launcher-launch.log", false},
      {"lock to a file", "launcher-launch.lock", true},
      {"lock to nothing yet", "launcher-launch.lock", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder data;
    const TempFolder elsewhere;
    const std::filesystem::path target = elsewhere / "target";
    if (c.target_exists) write_file(target, "theirs\n");
    std::filesystem::create_symlink(target, data / c.link_name);

    StderrCapture capture;
    append_launch_log_at(data.path(), "not through the link", 1);
    const std::string errors = capture.finish();

    EXPECT_EQ(errors, "Cannot write launch diagnostics: " + os_error_text(ELOOP) + "\n");
    EXPECT_TRUE(std::filesystem::is_symlink(data / c.link_name));
    if (c.target_exists) {
      EXPECT_EQ(read_file(target), "theirs\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    // No rotation happens when a link is refused.
    EXPECT_FALSE(std::filesystem::exists(data / "launcher-launch.previous.log"));
  }
}

}  // namespace
}  // namespace launcher
