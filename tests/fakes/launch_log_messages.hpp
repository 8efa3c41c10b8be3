#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace launcher::testing {

// The messages of a launch log, each line without its time, version and
// process id; empty when there is no log.
std::vector<std::string> launch_log_messages(const std::filesystem::path& log);

}  // namespace launcher::testing
