#include "self_update/version_check.hpp"

namespace launcher {

// The release check comes with the launcher's self-update; until then the
// loop ends at once.
void check_launcher_version(const shell::AppHandle&, const std::shared_ptr<LauncherContext>&) {}

}  // namespace launcher
