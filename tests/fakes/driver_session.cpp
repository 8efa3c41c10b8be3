/*
 * Runs the headless driver as a child process and talks to it in JSON lines. Commands are written
 * to its standard input, while two reader threads collect its standard output, parsed line by
 * line, and its standard error. The parsed lines are kept in arrival order under a mutex with a
 * condition variable, so tests can wait for a reply or a status from a given index on. finish
 * closes the input and waits for the exit; the destructor kills a driver that still runs.
 */
#include "fakes/driver_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "fakes/child_process.hpp"

namespace launcher::testing {
DriverSession::DriverSession(const DriverSessionOptions& options) {
  std::vector<std::string> args{options.driver};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  const SpawnedChild child = spawn_with_pipes(args, options.environment);
  pid_ = child.pid;
  input_fd_ = child.input;
  out_reader_ = std::thread([this, fd = child.output] { read_output(fd); });
  err_reader_ = std::thread([this, fd = child.errors] { read_errors(fd); });
}

DriverSession::~DriverSession() {
  // After finish, pid_ is -1 and the child is already reaped; otherwise it is killed and reaped,
  // which closes its pipes so the readers reach end of file and can be joined.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_fd_ >= 0) close(input_fd_);
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
}

void DriverSession::read_output(const int fd) {
  std::string pending;
  char buffer[65536];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // End of file or a failure ends the reader; the flag set below wakes waiters so they stop
    // waiting for lines that cannot come.
    if (count <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t newline;
    // A line split across reads stays in `pending` until its newline arrives.
    while ((newline = pending.find('\n')) != std::string::npos) {
      // Text that is not JSON is stored as a discarded value rather than skipped, keeping the
      // indexes in step with the output lines.
      nlohmann::json line = nlohmann::json::parse(pending.substr(0, newline), nullptr, false);
      pending.erase(0, newline + 1);
      const std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
      changed_.notify_all();
    }
  }
  close(fd);
  const std::lock_guard lock(mutex_);
  output_closed_ = true;
  changed_.notify_all();
}

void DriverSession::read_errors(const int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    const std::lock_guard lock(mutex_);
    errors_.append(buffer, static_cast<std::size_t>(count));
  }
  close(fd);
}

void DriverSession::send(const std::string& command, const nlohmann::json& args) {
  const std::string line = nlohmann::json{{"command", command}, {"args", args}}.dump() + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t written = write(input_fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    // Any failure other than an interrupted write, and a write of 0, throws.
    if (written <= 0) throw std::runtime_error("the driver's input is closed");
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

void DriverSession::answer_dialog(const std::optional<std::string>& folder) {
  send("dialog", {{"folder", folder ? nlohmann::json(*folder) : nlohmann::json()}});
}

// End of input makes the driver exit once the commands it already started have replied.
void DriverSession::close_input() {
  if (input_fd_ >= 0) close(input_fd_);
  input_fd_ = -1;
}

std::vector<nlohmann::json> DriverSession::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

nlohmann::json DriverSession::line(const std::size_t index) const {
  const std::lock_guard lock(mutex_);
  return lines_.at(index);
}

std::vector<nlohmann::json> DriverSession::snapshots() const {
  std::vector<nlohmann::json> result;
  for (const auto& line : lines()) {
    if (line.is_object() && line.value("event", "") == "launcher:update") {
      result.push_back(line["payload"]);
    }
  }
  return result;
}

std::size_t DriverSession::line_count() const {
  const std::lock_guard lock(mutex_);
  return lines_.size();
}

std::optional<std::size_t> DriverSession::wait_for_line(
    const std::function<bool(const nlohmann::json&)>& predicate,
    const std::chrono::milliseconds timeout, const std::size_t from) const {
  std::unique_lock lock(mutex_);
  std::size_t next = from;
  std::optional<std::size_t> found;
  // `next` persists across wakeups, so each line is tested once; the wait ends on a match, on
  // closed output or at the timeout, and `found` stays empty unless a line matched.
  changed_.wait_for(lock, timeout, [&] {
    for (; next < lines_.size(); ++next) {
      if (predicate(lines_[next])) {
        found = next;
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

std::optional<nlohmann::json> DriverSession::wait_for_reply(const std::string& command,
                                                            const std::chrono::milliseconds timeout,
                                                            const std::size_t from) const {
  const auto index = wait_for_line(
      [&](const nlohmann::json& line) {
        return line.is_object() && line.value("reply", "") == command;
      },
      timeout, from);
  if (!index) return std::nullopt;
  // Lines are only appended, so the index found under the earlier lock still names the same line.
  return line(*index);
}

std::optional<nlohmann::json> DriverSession::wait_for_status(
    const std::string& status, const std::chrono::milliseconds timeout,
    const std::size_t from) const {
  const auto index = wait_for_line(
      [&](const nlohmann::json& line) {
        return line.is_object() && line.value("event", "") == "launcher:update" &&
               line["payload"].value("status", "") == status;
      },
      timeout, from);
  if (!index) return std::nullopt;
  return line(*index)["payload"];
}

int DriverSession::finish(const std::chrono::milliseconds timeout) {
  close_input();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polls every 20 ms without blocking so the deadline can be enforced; past it the driver is
    // killed, reaped and -1 returned.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  if (out_reader_.joinable()) out_reader_.join();
  if (err_reader_.joinable()) err_reader_.join();
  // A driver ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DriverSession::error_output() const {
  const std::lock_guard lock(mutex_);
  return errors_;
}

}  // namespace launcher::testing
