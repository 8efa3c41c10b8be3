#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::testing {

// The messages of a launch log, each line without its time, version and
// process id; empty when there is no log.
std::vector<std::string> launch_log_messages(const std::filesystem::path& log);

// The same without the version check's, which it writes whenever its thread
// runs.
std::vector<std::string> launch_log_messages_but_version_checks(const std::filesystem::path& log);

}  // namespace launcher::testing
