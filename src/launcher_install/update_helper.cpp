#include "launcher_install/update_helper.hpp"

namespace launcher {

// The replacement step comes with the launcher's self-update; until then a
// helper run has nothing to do.
void run_update_helper(const std::filesystem::path&) {}

}  // namespace launcher
