#pragma once

#include <string>
#include <system_error>

namespace launcher::inline support {

// The operating system's message for an error, as the player sees it inside a
// sentence: "{message} (os error {code})".
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& error);

// The text for errno as it stands now.
std::string last_os_error_text();

}  // namespace launcher::inline support
