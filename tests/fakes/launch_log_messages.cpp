/*
 * Reads a launch log line by line and keeps only the message, the part after the blank that
 * follows the process id; the second function filters that same list, so both share one way of
 * parsing.
 */
#include "fakes/launch_log_messages.hpp"

#include <fstream>
#include <utility>

namespace launcher::testing {

std::vector<std::string> launch_log_messages(const std::filesystem::path& log) {
  std::vector<std::string> messages;
  std::ifstream in(log, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // "[{ms} UTC epoch ms] launcher={version} pid={pid} {message}"
    const auto pid = line.find(" pid=");
    // Searching from pid + 1 finds the blank after the id, e.g. "[5 UTC epoch ms] launcher=x
    // pid=42 Started" gives "Started"; a line with no such blank is kept whole.
    const auto blank = pid == std::string::npos ? pid : line.find(' ', pid + 1);
    messages.push_back(blank == std::string::npos ? line : line.substr(blank + 1));
  }
  return messages;
}

std::vector<std::string> launch_log_messages_but_version_checks(const std::filesystem::path& log) {
  std::vector<std::string> messages;
  for (std::string& message : launch_log_messages(log)) {
    if (message.starts_with("Checking launcher version") ||
        message.starts_with("Launcher version check")) {
      continue;
    }
    messages.push_back(std::move(message));
  }
  return messages;
}

}  // namespace launcher::testing
