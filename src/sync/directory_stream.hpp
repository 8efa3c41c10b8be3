#pragma once

#include <dirent.h>

#include <memory>

namespace launcher::inline sync {

// A directory stream that closes itself, and with it the descriptor it was
// opened from.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using DirectoryStream = std::unique_ptr<DIR, DirectoryCloser>;

}  // namespace launcher::inline sync
