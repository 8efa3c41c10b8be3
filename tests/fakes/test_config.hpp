#pragma once

#include "config/launcher_config.hpp"

namespace launcher::testing {

// A configuration for tests that need one but no update server: two realms,
// the first with launch arguments and the second with a label that JSON must
// escape. It has no files.xml address, so a synchronisation that a test
// starts ends at once instead of reaching for the network.
LauncherConfig test_config();

}  // namespace launcher::testing
