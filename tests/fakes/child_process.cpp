/*
 * Starts a child program with its three standard streams on pipes, or runs one to its end while
 * feeding it input and collecting what it prints. spawn_with_pipes builds the environment and
 * argument arrays, spawns the child and keeps only the parent's pipe ends. run_child then polls
 * those ends until both output pipes close or the time limit passes, and finally reaps the child
 * for its exit status.
 */
#include "fakes/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace launcher::testing {
namespace {

// The current environment goes into a map keyed by name, so an entry of `extra` with the same name
// replaces it instead of appearing twice. Entries without '=' are dropped, and the result comes
// out sorted by name.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [key, value] : extra) values[key] = value;
  std::vector<std::string> result;
  for (const auto& [key, value] : values) result.push_back(key + "=" + value);
  return result;
}

// The pointers point into `texts`, which must stay alive and unresized while the array is used;
// the trailing null ends the array as posix_spawn expects.
std::vector<char*> c_string_array(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

}  // namespace

SpawnedChild spawn_with_pipes(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment) {
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  // O_CLOEXEC keeps these ends out of other programs the process starts; the dup2 actions give the
  // child copies on 0, 1 and 2 without that flag.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> args = arguments;
  std::vector<std::string> env = environment_with(environment);
  std::vector<char*> argv = c_string_array(args);
  std::vector<char*> envp = c_string_array(env);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so the child's exit shows as end of file on the output
  // pipes.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (spawned != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("cannot start ") + argv[0] + ": " +
                             std::strerror(spawned));
  }
  return {.pid = pid, .input = in_pipe[1], .output = out_pipe[0], .errors = err_pipe[0]};
}

ChildResult run_child(const ChildOptions& options) {
  const SpawnedChild child = spawn_with_pipes(options.arguments, options.environment);
  const pid_t pid = child.pid;
  // Only our ends of the pipes are left open.
  int out_pipe[2] = {child.output, -1};
  int err_pipe[2] = {child.errors, -1};
  const int in_pipe[2] = {-1, child.input};

  ChildResult result;
  std::size_t input_sent = 0;
  int input_fd = in_pipe[1];
  // With no input the child reads end of file at once; otherwise the write end is non-blocking, so
  // a full pipe cannot stall the loop.
  if (options.input.empty()) {
    close(input_fd);
    input_fd = -1;
  } else {
    fcntl(input_fd, F_SETFL, O_NONBLOCK);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.time_limit;
  int open_outputs = 2;
  while (open_outputs > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {input_fd, POLLOUT, 0}};
    poll(fds, input_fd >= 0 ? 3 : 2, static_cast<int>(left.count()));
    for (int i = 0; i < 2; ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || fds[i].fd < 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(i == 0 ? out_pipe[0] : err_pipe[0]);
        (i == 0 ? out_pipe[0] : err_pipe[0]) = -1;
        --open_outputs;
      }
    }
    if (input_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n =
          write(input_fd, options.input.data() + input_sent, options.input.size() - input_sent);
      if (n > 0) input_sent += static_cast<std::size_t>(n);
      // Any failed write gives up on the rest of the input.
      if (n < 0 || input_sent == options.input.size()) {
        close(input_fd);
        input_fd = -1;
      }
    }
  }
  if (input_fd >= 0) close(input_fd);
  if (out_pipe[0] >= 0) close(out_pipe[0]);
  if (err_pipe[0] >= 0) close(err_pipe[0]);
  int status = 0;
  // After a timeout, the SIGKILL above makes this wait return promptly.
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace launcher::testing
