#pragma once

#include <filesystem>

namespace launcher {

// The helper mode: replaces the launcher's executable as the job file says and
// starts it again. It reports nothing to its caller; every outcome ends the
// process with code 0.
void run_update_helper(const std::filesystem::path& job_file);

}  // namespace launcher
