#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace launcher::testing {

struct DriverSessionOptions {
  std::string driver;                              // the driver program
  std::vector<std::string> arguments;              // after the program name
  std::map<std::string, std::string> environment;  // added to the current one
};

// The headless driver as a live child process: commands go in as JSON lines
// while its events and replies are read as they come.
class DriverSession {
 public:
  explicit DriverSession(const DriverSessionOptions& options);
  ~DriverSession();  // kills the driver if it still runs
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  void send(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  void answer_dialog(const std::optional<std::string>& folder);
  // Ends the input; the driver then ends once its commands have replied.
  void close_input();

  // Every output line so far (parsed), in order.
  std::vector<nlohmann::json> lines() const;
  // The output line at `index`, which must have been read.
  nlohmann::json line(std::size_t index) const;
  // The payloads of every "launcher:update" event so far.
  std::vector<nlohmann::json> snapshots() const;

  // Waits until some line from index `from` on satisfies `predicate`; that
  // line's index, or nothing after `timeout`. Only for lines that nothing but
  // the waiter's own action can write: broadcasts leave in the order their
  // snapshots were taken, but other work (the version check, the start-up
  // job) broadcasts whenever its thread runs, and may show again a status
  // that was shown before `from`.
  std::optional<std::size_t> wait_for_line(
      const std::function<bool(const nlohmann::json&)>& predicate,
      std::chrono::milliseconds timeout, std::size_t from = 0) const;
  // The reply to the next command of that name after line `from` (for one
  // such command in flight at a time).
  std::optional<nlohmann::json> wait_for_reply(const std::string& command,
                                               std::chrono::milliseconds timeout,
                                               std::size_t from = 0) const;
  // A snapshot whose status is `status`, at or after line `from`: one that
  // only the waiter's own action can show.
  std::optional<nlohmann::json> wait_for_status(const std::string& status,
                                                std::chrono::milliseconds timeout,
                                                std::size_t from = 0) const;
  std::size_t line_count() const;

  // Closes the input and waits for the exit code (-1 when killed after the timeout).
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  std::string error_output() const;

 private:
  void read_output(int fd);
  void read_errors(int fd);

  pid_t pid_ = -1;
  int input_fd_ = -1;
  std::thread out_reader_;
  std::thread err_reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::string errors_;
  bool output_closed_ = false;
};

}  // namespace launcher::testing
