/*
 * Text helpers built around one UTF-8 decoding step: `utf8_step` measures the character, or the
 * broken run, at the front of a byte view. Validation, lossy repair and debug quoting all loop by
 * removing that step's length until the view is empty. The rest are ASCII-only case folding, a
 * case-blind name lookup and decimal text for 128-bit values.
 */
#include "support/text.hpp"

#include <fmt/format.h>

#include <cstdint>

#include "support/debug_escapes.hpp"
#include "support/uint128.hpp"

namespace launcher::inline support {
namespace {

// The start of `s` as UTF-8: the `length` bytes of one character when
// `complete`; otherwise the longest start of a sequence that no character
// completes, at least one byte.
struct Utf8Step {
  std::size_t length;
  bool complete;
};

// `s` must not be empty. The lead byte sets the length and the allowed range of the second byte:
// E0 needs A0..BF to refuse overlong forms, and F4 stops at 8F to stay at or below U+10FFFF. C0,
// C1, F5..FF and stray continuation bytes are a one-byte incomplete step.
Utf8Step utf8_step(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {.length = 1, .complete = true};
  std::size_t length = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 == 0xE0) {
    length = 3, lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    length = 3;
  } else if (b0 == 0xED) {
    length = 3, hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    length = 3;
  } else if (b0 == 0xF0) {
    length = 4, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    length = 4;
  } else if (b0 == 0xF4) {
    length = 4, hi = 0x8F;
  } else {
    return {.length = 1, .complete = false};
  }
  std::size_t i = 1;
  // Only the second byte has a narrowed range. The loop also stops at the end of `s`, so
  // "\xE2\x82" at the end gives length 2, not complete.
  for (; i < length && i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < (i == 1 ? lo : 0x80) || b > (i == 1 ? hi : 0xBF)) break;
  }
  return {.length = i, .complete = i == length};
}

// The code point of one complete UTF-8 sequence.
char32_t utf8_code_point(const std::string_view sequence) {
  const auto lead = static_cast<unsigned char>(sequence[0]);
  if (sequence.size() == 1) return lead;
  // The lead byte keeps 7 - length bits of the code point.
  char32_t code = lead & (0x7Fu >> sequence.size());
  // Example: E2 82 AC keeps 0x2 from the lead, then 0x82, then 0x20AC.
  for (const char c : sequence.substr(1)) {
    code = (code << 6) | (static_cast<unsigned char>(c) & 0x3Fu);
  }
  return code;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (!step.complete) return false;
    bytes.remove_prefix(step.length);
  }
  return true;
}

// An invalid run becomes U+FFFD. With `per_byte`, "\xE2\x82" gives two replacements, because the
// lone 0x82 that is left is its own bad step; otherwise it gives one.
std::string lossy_utf8(std::string_view bytes, const Utf8Replacement replacement) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Utf8Step step = utf8_step(bytes);
    if (step.complete) {
      out.append(bytes.substr(0, step.length));
      bytes.remove_prefix(step.length);
    } else {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(replacement == Utf8Replacement::per_byte ? 1 : step.length);
    }
  }
  return out;
}

std::string path_to_text(const std::filesystem::path& path) {
  return lossy_utf8(path.native());
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Several names can fold to the same text. The smallest by byte order wins, so the answer does not
// depend on the order of `names`. An exact match counts too.
std::optional<std::string> same_name_but_for_case(const std::vector<std::string>& names,
                                                  const std::string_view name) {
  const std::string folded = ascii_lowercase(name);
  const std::string* found = nullptr;
  for (const std::string& candidate : names) {
    if (candidate.size() != folded.size() || ascii_lowercase(candidate) != folded) continue;
    if (found == nullptr || candidate < *found) found = &candidate;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const char c = text.front();
    const Utf8Step step = utf8_step(text);
    // Only ASCII bytes match these cases, and each is a one-byte step, so the shared
    // `remove_prefix` below stays correct.
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default: {
        const std::string_view character = text.substr(0, step.length);
        // Bytes that make no character stay as they were seen: they count
        // as a blank, which is never escaped.
        const char32_t code = step.complete ? utf8_code_point(character) : U' ';
        if (escaped_in_debug_form(code)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(code));
        } else {
          out.append(character);
        }
      }
    }
    text.remove_prefix(step.length);
  }
  out += '"';
  return out;
}

std::string to_decimal(uint128 value) {
  // Without this, the loop would not run and zero would give empty text.
  if (value == 0) return "0";
  std::string digits;
  while (value != 0) {
    // Digits come out least significant first, so each one is put in front.
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return digits;
}

}  // namespace launcher::inline support
