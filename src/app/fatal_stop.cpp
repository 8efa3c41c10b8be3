/*
 * Prints a last message and ends the process through `_Exit`, which runs no exit handlers or
 * static destructors.
 */
#include "app/fatal_stop.hpp"

#include <cstdio>
#include <cstdlib>

namespace launcher::inline app {

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  // Both streams are flushed here because `_Exit` does not flush them.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(kFatalExitCode);
}

}  // namespace launcher::inline app
