#pragma once

#include <vector>

#include "support/embedded_files.hpp"

namespace launcher::inline app {

// The page's files (renderer/), compiled into the program at build time.
const std::vector<EmbeddedBytes>& embedded_page_files();

}  // namespace launcher::inline app
