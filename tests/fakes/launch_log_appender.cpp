// Appends numbered lines to a launch log, as a second process that writes
// the same log does (the update helper beside the launcher).
//
//   launch_log_appender LOG-FOLDER TAG COUNT GATE-FILE READY-FILE
//
// It creates READY-FILE, then waits for a shared lock on GATE-FILE, which
// the test holds exclusively until every appender is ready: released at
// once, all of them start appending at the same moment. The messages are
// "TAG INDEX" and a padding, INDEX from 0 to COUNT - 1. Exit 0 when every
// line was handed to the log, 2 on bad arguments, 3 when the gate failed.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "launch/launch_log.hpp"
#include "support/file_descriptor.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fputs("usage: launch_log_appender LOG-FOLDER TAG COUNT GATE-FILE READY-FILE\n", stderr);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::string tag = argv[2];
  const int count = std::stoi(argv[3]);

  const launcher::FileDescriptor gate(::open(argv[4], O_RDONLY | O_CLOEXEC));
  const launcher::FileDescriptor ready(
      ::open(argv[5], O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!gate.valid() || !ready.valid()) return 3;
  while (::flock(gate.get(), LOCK_SH) != 0) {
    if (errno != EINTR) return 3;
  }

  const std::string padding(64, tag.empty() ? '-' : tag[0]);
  for (int index = 0; index < count; ++index) {
    launcher::append_launch_log(folder, tag + " " + std::to_string(index) + " " + padding);
  }
  return 0;
}
