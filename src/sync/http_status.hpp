#pragma once

#include <string>
#include <string_view>

namespace launcher::inline sync {

// "404 Not Found": the code, a blank and its standard reason phrase, or
// "<unknown status code>" for a code that has none.
std::string http_status_text(long code);

// What a download reports of an error status (400-599) for `url`:
// "HTTP status client error (404 Not Found) for url (https://...)".
std::string http_error_status_text(long code, std::string_view url);

}  // namespace launcher::inline sync
