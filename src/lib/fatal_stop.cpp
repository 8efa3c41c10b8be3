/*
 * Ends the process at once with a message on standard error. Also renders text as a double-quoted
 * literal, escaping quotes, backslashes and control characters.
 */
#include "lib/fatal_stop.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace launcher {

void fatal_stop(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  // _Exit skips atexit handlers and static destructors, so both streams are flushed by hand
  // beforehand or buffered output would be lost.
  std::_Exit(kFatalExitCode);
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace launcher
