#include "files_manifest/client_relative_path.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "support/text.hpp"

namespace files_manifest {
namespace {

// C0 controls, DEL, and the C1 controls U+0080 to U+009F (C2 80 to C2 9F in UTF-8).
bool holds_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_refused_component(std::string_view piece) {
  return piece.empty() || piece == "." || piece == ".." || piece.back() == '.' ||
         piece.back() == ' ';
}

}  // namespace

std::expected<std::string, std::string> check_client_relative_path(std::string_view text) {
  std::string normalised(text);
  std::ranges::replace(normalised, '\\', '/');
  const auto refuse = [&] {
    return std::unexpected(fmt::format("Invalid client-relative path: {}", normalised));
  };

  if (normalised.empty() || normalised.front() == '/') return refuse();
  // A text that is not UTF-8 cannot name a file the same way on every system.
  if (!launcher::is_valid_utf8(normalised)) return refuse();
  if (holds_control_character(normalised)) return refuse();
  if (normalised.find_first_of("<>:\"|?*") != std::string::npos) return refuse();
  // Piece by piece with find: a path may have hundreds of thousands of them.
  for (std::string_view rest = normalised;;) {
    const std::size_t slash = rest.find('/');
    if (is_refused_component(rest.substr(0, slash))) return refuse();
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  // With the colon refused there is no drive or UNC prefix, and with "." and
  // ".." refused no step out, so a Windows reading of the text is all names.
  return normalised;
}

}  // namespace files_manifest
