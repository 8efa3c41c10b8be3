#pragma once

#include <string>

namespace launcher::inline sync {

// "404 Not Found": the code, a blank and its standard reason phrase, or
// "<unknown status code>" for a code that has none.
std::string http_status_text(long code);

}  // namespace launcher::inline sync
