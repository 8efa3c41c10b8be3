#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher::testing {

struct ChildResult {
  int exit_code = -1;      // the child's exit status; -1 when it was killed
  bool timed_out = false;  // killed after the time limit
  std::string out;         // standard output
  std::string err;         // standard error
};

struct ChildOptions {
  std::vector<std::string> arguments;              // argument 0 is the program
  std::string input;                               // written to standard input, then closed
  std::map<std::string, std::string> environment;  // added to (or replacing in) the current one
  std::chrono::milliseconds time_limit = std::chrono::seconds(30);
};

// A started child whose standard streams are pipes of ours.
struct SpawnedChild {
  int pid = -1;
  int input = -1;   // its standard input, for writing
  int output = -1;  // its standard output, for reading
  int errors = -1;  // its standard error, for reading
};

// Starts `arguments` (argument 0 is the program) with the current
// environment plus `environment`. Throws when it cannot start.
SpawnedChild spawn_with_pipes(const std::vector<std::string>& arguments,
                              const std::map<std::string, std::string>& environment);

// Runs a real child process to its end and collects what it printed.
ChildResult run_child(const ChildOptions& options);

}  // namespace launcher::testing
