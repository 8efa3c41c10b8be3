#include "platform/launched_process.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "support/os_error.hpp"

namespace launcher::inline platform {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The code point of the UTF-8 sequence at `offset` and its length, or none
// with the length of the maximal part that began a sequence (at least one
// byte), so that one U+FFFD stands for each broken sequence. Unlike strict
// UTF-8 a surrogate (ED A0..BF xx) decodes: that is how a path's lone
// surrogate travels in the launcher's text.
struct Decoded {
  std::optional<char32_t> code_point;
  std::size_t length;
};

bool is_continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF) {
  return byte >= low && byte <= high;
}

Decoded decode_at(std::string_view text, std::size_t offset) {
  const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byte_at(offset);
  if (lead < 0x80) return {lead, 1};

  std::size_t length = 0;
  char32_t value = 0;
  unsigned char second_low = 0x80;
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) second_low = 0xA0;  // no overlong form
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) second_low = 0x90;   // no overlong form
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {std::nullopt, 1};
  }

  for (std::size_t index = 1; index < length; ++index) {
    const bool in_range =
        offset + index < text.size() &&
        (index == 1 ? is_continuation(byte_at(offset + index), second_low, second_high)
                    : is_continuation(byte_at(offset + index)));
    if (!in_range) return {std::nullopt, index};
    value = (value << 6) | (byte_at(offset + index) & 0x3Fu);
  }
  return {value, length};
}

void append_units(std::u16string& units, char32_t code_point) {
  if (code_point <= 0xFFFF) {
    units.push_back(static_cast<char16_t>(code_point));
    return;
  }
  const char32_t offset = code_point - 0x10000;
  units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
  units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

OsError os_error(const int code) {
  return OsError{os_error_text(code), code};
}

PollResult try_wait_process(LaunchedProcess& process) {
  return process.handle().try_wait();
}

std::expected<std::u16string, std::string> to_wide_nul(std::string_view text) {
  std::u16string units;
  units.reserve(text.size() + 1);
  for (std::size_t offset = 0; offset < text.size();) {
    const Decoded decoded = decode_at(text, offset);
    if (decoded.code_point) {
      // The shell reads the text only up to its first NUL, so one inside
      // would silently cut the path or the arguments short.
      if (*decoded.code_point == 0) return std::unexpected(std::string(kNulInLaunchText));
      append_units(units, *decoded.code_point);
    } else {
      units.push_back(kReplacement);
    }
    offset += decoded.length;
  }
  units.push_back(u'\0');
  return units;
}

std::vector<std::string> quote_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> quoted;
  quoted.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    std::string out = "\"";
    // Backslashes mean something only in front of a quote, so they are held
    // back until the next character shows whether they need doubling.
    std::size_t backslashes = 0;
    for (const char c : argument) {
      if (c == '\\') {
        ++backslashes;
      } else if (c == '"') {
        out.append(2 * backslashes + 1, '\\');
        out.push_back('"');
        backslashes = 0;
      } else {
        out.append(backslashes, '\\');
        out.push_back(c);
        backslashes = 0;
      }
    }
    // The closing quote follows: trailing backslashes must not escape it.
    out.append(2 * backslashes, '\\');
    out.push_back('"');
    quoted.push_back(std::move(out));
  }
  return quoted;
}

}  // namespace launcher::inline platform
