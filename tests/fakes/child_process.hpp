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

// The current environment as "NAME=value" texts, with `extra` added or
// replacing, and the null-ended pointer array that posix_spawn takes.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& extra);
std::vector<char*> c_string_array(std::vector<std::string>& texts);

// Runs a real child process to its end and collects what it printed.
ChildResult run_child(const ChildOptions& options);

}  // namespace launcher::testing
