/*
 * Starts Xvfb with -displayfd, so the server picks a free display and reports its number through a
 * pipe. The constructor blocks until that number arrives or gives up, killing and reaping the
 * server, and the destructor terminates and reaps it, so the object owns the child for its whole
 * life.
 */
#include "fakes/private_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace launcher::testing {

PrivateDisplay::PrivateDisplay() {
  int ready[2];
  // O_CLOEXEC keeps both ends out of the child; the dup2 onto fd 3 gives the new descriptor no
  // close-on-exec flag, so only Xvfb keeps a write end.
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Xvfb writes the display number it took to fd 3 once it accepts clients.
  posix_spawn_file_actions_adddup2(&actions, ready[1], 3);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // -noreset: when its last client leaves, a server that resets drops every
  // connection, a half-open one of the program under test included.
  std::vector<std::string> args{"Xvfb",        "-displayfd", "3",   "-screen", "0",
                                "1280x800x24", "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read see end of file if Xvfb dies without reporting,
  // instead of waiting out the poll.
  close(ready[1]);
  if (spawned != 0) {
    close(ready[0]);
    throw std::runtime_error(std::string("cannot start Xvfb: ") + std::strerror(spawned));
  }
  std::string number;
  pollfd wait_for{.fd = ready[0], .events = POLLIN, .revents = 0};
  // Each poll waits at most 30 seconds for more bytes; the loop ends at the first newline, a
  // timeout, an error or end of file.
  while (number.find('\n') == std::string::npos && poll(&wait_for, 1, 30'000) > 0) {
    char buffer[16];
    const ssize_t got = read(ready[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  close(ready[0]);
  if (number.find('\n') == std::string::npos) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("Xvfb did not report a display");
  }
  name_ = ":" + number.substr(0, number.find('\n'));
}

PrivateDisplay::~PrivateDisplay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

}  // namespace launcher::testing
