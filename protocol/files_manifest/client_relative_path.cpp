#include "files_manifest/client_relative_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "support/text.hpp"

namespace files_manifest {
namespace {

enum class ByteKind : unsigned char { plain, separator, refused, non_ascii };

// What each byte is to a checked path: C0 controls, DEL, the characters
// Windows refuses in a name and the backslash (which checked form has turned
// into "/") are refused; the C1 controls are two bytes in UTF-8.
constexpr std::array<ByteKind, 256> kByteKinds = [] {
  std::array<ByteKind, 256> kinds{};
  for (std::size_t byte = 0; byte < kinds.size(); ++byte) {
    if (byte < 0x20 || byte == 0x7F) {
      kinds[byte] = ByteKind::refused;
    } else if (byte >= 0x80) {
      kinds[byte] = ByteKind::non_ascii;
    }
  }
  for (const char c : std::string_view("<>:\"|?*\\")) {
    kinds[static_cast<unsigned char>(c)] = ByteKind::refused;
  }
  kinds['/'] = ByteKind::separator;
  return kinds;
}();

// The C1 controls U+0080 to U+009F (C2 80 to C2 9F in UTF-8).
bool holds_c1_control(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) != 0xC2) continue;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return true;
  }
  return false;
}

bool is_refused_component(std::string_view piece) {
  return piece.empty() || piece == "." || piece == ".." || piece.back() == '.' ||
         piece.back() == ' ';
}

}  // namespace

bool is_checked_client_path(std::string_view text) {
  if (text.empty()) return false;
  // One pass over the bytes for the characters and the components, piece by
  // piece: a path may have hundreds of thousands of them. A leading "/" makes
  // an empty first component.
  bool ascii = true;
  std::size_t component_start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (kByteKinds[static_cast<unsigned char>(text[i])]) {
      case ByteKind::plain:
        break;
      case ByteKind::separator:
        if (is_refused_component(text.substr(component_start, i - component_start))) return false;
        component_start = i + 1;
        break;
      case ByteKind::refused:
        return false;
      case ByteKind::non_ascii:
        ascii = false;
        break;
    }
  }
  if (is_refused_component(text.substr(component_start))) return false;
  // A text that is not UTF-8 cannot name a file the same way on every system.
  return ascii || (launcher::is_valid_utf8(text) && !holds_c1_control(text));
}

std::expected<std::string, std::string> check_client_relative_path(std::string_view text) {
  std::string normalised(text);
  std::ranges::replace(normalised, '\\', '/');
  // With the colon refused there is no drive or UNC prefix, and with "." and
  // ".." refused no step out, so a Windows reading of the text is all names.
  if (!is_checked_client_path(normalised)) {
    return std::unexpected(fmt::format("Invalid client-relative path: {}", normalised));
  }
  return normalised;
}

}  // namespace files_manifest
