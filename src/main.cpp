#include <string>
#include <vector>

#include "lib/run.hpp"
#include "shell/headless/headless_backend.hpp"

int main(int argc, char** argv) {
  // The window shell is not built yet: the launcher runs headless until it is.
  launcher::shell::HeadlessBackend backend;
  launcher::run({.arguments = std::vector<std::string>(argv, argv + argc), .backend = &backend});
  return 0;
}
