#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/launched_process.hpp"
#include "support/os_error.hpp"

namespace launcher::inline platform {
namespace {

// Reaps, by their own ids, the processes whose handles went away before they
// ended, so that a game that outlives its watch leaves no zombie for the rest
// of the launcher's life. Waiting for any child instead would steal the exits
// of the web view's own helper processes, which it reaps itself.
class Reaper {
 public:
  // Never fails and never waits: a pid that cannot be taken now (out of
  // memory, no thread) stays a zombie, which is no worse than not reaping.
  void adopt(pid_t pid) noexcept {
    const std::lock_guard lock(mutex_);
    try {
      pids_.push_back(pid);
      if (!polling_) {
        std::thread(&Reaper::poll_until_empty, this).detach();
        polling_ = true;
      }
    } catch (const std::exception&) {
      // The next handover tries to start the thread again.
    }
  }

 private:
  static constexpr std::chrono::milliseconds kInterval{250};

  // The thread lives only while there is something to reap.
  void poll_until_empty() noexcept {
    for (;;) {
      std::this_thread::sleep_for(kInterval);
      const std::lock_guard lock(mutex_);
      std::erase_if(pids_, [](pid_t pid) { return reaped_or_gone(pid); });
      if (pids_.empty()) {
        polling_ = false;
        return;
      }
    }
  }

  static bool reaped_or_gone(pid_t pid) {
    for (;;) {
      const pid_t result = waitpid(pid, nullptr, WNOHANG);
      if (result == pid) return true;
      if (result == 0) return false;
      if (errno == EINTR) continue;
      // ECHILD: someone reaped it already. Any other error would repeat on
      // every round, so the pid is dropped too.
      return true;
    }
  }

  std::mutex mutex_;
  std::vector<pid_t> pids_;
  bool polling_ = false;
};

// Never destroyed: a detached polling thread may still hold it while the
// launcher's statics go away at exit.
Reaper& reaper() {
  static Reaper* const instance = new Reaper();
  return *instance;
}

class PosixProcessHandle final : public ProcessHandle {
 public:
  explicit PosixProcessHandle(pid_t pid) : pid_(pid) {}
  PosixProcessHandle(const PosixProcessHandle&) = delete;
  PosixProcessHandle& operator=(const PosixProcessHandle&) = delete;

  ~PosixProcessHandle() override {
    if (!exit_) reaper().adopt(pid_);
  }

  std::uint32_t id() const override { return static_cast<std::uint32_t>(pid_); }

  PollResult try_wait() override {
    // Once reaped the id is free for the system to reuse, so the exit is
    // kept rather than asked for again.
    if (exit_) return *exit_;
    int status = 0;
    for (;;) {
      const pid_t result = waitpid(pid_, &status, WNOHANG);
      if (result == 0) return StillRunning{};
      if (result == pid_) break;
      if (errno == EINTR) continue;
      return PollError{last_os_error_text()};
    }
    if (WIFEXITED(status)) {
      exit_ = ExitStatus{static_cast<std::uint32_t>(WEXITSTATUS(status)), std::nullopt};
    } else if (WIFSIGNALED(status)) {
      const int signal = WTERMSIG(status);
      exit_ = ExitStatus{static_cast<std::uint32_t>(128 + signal), signal};
    } else {
      // Stops and continues are not asked for; nothing has ended.
      return StillRunning{};
    }
    return *exit_;
  }

 private:
  const pid_t pid_;
  std::optional<ExitStatus> exit_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() : init_error_(posix_spawnattr_init(&attributes_)) {}
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() {
    if (init_error_ == 0) posix_spawnattr_destroy(&attributes_);
  }

  int init_error() const { return init_error_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  const int init_error_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() : init_error_(posix_spawn_file_actions_init(&actions_)) {}
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  ~SpawnFileActions() {
    if (init_error_ == 0) posix_spawn_file_actions_destroy(&actions_);
  }

  int init_error() const { return init_error_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  const int init_error_;
};

// The game starts as if from a fresh login shell: its own session, so the
// launcher's terminal and its signals do not reach it, and every signal
// unblocked and at its default, whatever the launcher (or the web view in
// it) ignores or blocks.
int set_up_attributes(SpawnAttributes& attributes) {
  if (attributes.init_error() != 0) return attributes.init_error();
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t catchable;
  sigfillset(&catchable);
  sigdelset(&catchable, SIGKILL);
  sigdelset(&catchable, SIGSTOP);
  const short flags =
      static_cast<short>(POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (const int error = posix_spawnattr_setflags(attributes.get(), flags); error != 0) return error;
  if (const int error = posix_spawnattr_setsigmask(attributes.get(), &empty); error != 0) {
    return error;
  }
  return posix_spawnattr_setsigdefault(attributes.get(), &catchable);
}

constexpr int kPassedDescriptor = 3;

// The launcher's own descriptors (its sockets, its log, the web view's pipes)
// are no business of the game and would keep them open after the launcher
// closes them; only the standard streams are shared, and the one descriptor
// the caller passes on.
int set_up_file_actions(SpawnFileActions& actions, const std::filesystem::path& directory,
                        const std::optional<int> passed) {
  if (actions.init_error() != 0) return actions.init_error();
  if (const int error = posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
      error != 0) {
    return error;
  }
  int first_closed = kPassedDescriptor;
  if (passed) {
    // The copy has close-on-exec cleared, even where it is the same number.
    if (const int error =
            posix_spawn_file_actions_adddup2(actions.get(), *passed, kPassedDescriptor);
        error != 0) {
      return error;
    }
    first_closed = kPassedDescriptor + 1;
  }
  return posix_spawn_file_actions_addclosefrom_np(actions.get(), first_closed);
}

bool has_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

std::expected<LaunchedProcess, OsError> spawn_detached(
    const std::filesystem::path& program, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_directory, const std::optional<int> passed_descriptor) {
  // A C string ends at its first NUL: such a text would start something
  // other than what was asked for.
  const bool any_nul = has_nul(program.native()) || has_nul(working_directory.native()) ||
                       std::ranges::any_of(arguments, has_nul);
  if (any_nul) return std::unexpected(OsError{std::string(kNulInLaunchText), std::nullopt});

  SpawnAttributes attributes;
  if (const int error = set_up_attributes(attributes); error != 0) {
    return std::unexpected(os_error(error));
  }
  SpawnFileActions actions;
  if (const int error = set_up_file_actions(actions, working_directory, passed_descriptor);
      error != 0) {
    return std::unexpected(os_error(error));
  }

  std::vector<std::string> texts;
  texts.reserve(arguments.size() + 1);
  texts.push_back(program.native());
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(texts.size() + 1);
  for (std::string& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  // glibc reports a failed exec (and a failed chdir) as this result and
  // reaps the would-be child itself, so no 127 exit needs telling apart.
  pid_t pid = 0;
  const int error =
      posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) return std::unexpected(os_error(error));
  return LaunchedProcess(LaunchedProcess::Kind::spawned, std::make_unique<PosixProcessHandle>(pid));
}

}  // namespace launcher::inline platform
