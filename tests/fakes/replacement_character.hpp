#pragma once

#include <string>

namespace launcher::testing {

// U+FFFD in UTF-8: what the launcher reads and writes in place of bytes or
// escapes that are no character.
inline const std::string kReplacement = "\xEF\xBF\xBD";

}  // namespace launcher::testing
