/*
 * Formats errno-style codes as the system message with the number appended.
 */
#include "support/os_error.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace launcher::inline support {

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::system_category().message(code), code);
}

std::string os_error_text(const std::error_code& error) {
  // Only system and generic codes carry an errno value; codes of other categories give their own
  // message alone.
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string last_os_error_text() {
  return os_error_text(errno);
}

}  // namespace launcher::inline support
