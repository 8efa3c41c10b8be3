#pragma once

#include <string_view>

namespace launcher::inline support {

// A file compiled into the program.
struct EmbeddedBytes {
  std::string_view path;  // relative to the folder it came from, with "/"
  std::string_view bytes;
};

}  // namespace launcher::inline support
