/*
 * Builds the URL of a packed file from the manifest URL. It takes the folder that holds the
 * manifest and appends each segment of the manifest path, with ".zst" added to the last one,
 * percent-encoding each segment byte by byte.
 */
#include "sync/packed_file_url.hpp"

#include <fmt/format.h>

#include "support/try.hpp"
#include "support/url.hpp"

namespace launcher::inline sync {
namespace {

// Control bytes, DEL and every byte above 0x7F are escaped, and so are space and the listed
// characters. A segment therefore cannot add a path level, a query or a fragment.
bool needs_escape(const unsigned char byte) {
  if (byte < 0x20 || byte >= 0x7F) return true;
  constexpr std::string_view kEscaped = " \"#%/<>?\\`{}";
  return kEscaped.find(static_cast<char>(byte)) != std::string_view::npos;
}

std::string encode_segment(const std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (const char c : segment) {
    const auto byte = static_cast<unsigned char>(c);
    if (needs_escape(byte)) {
      // Two upper-case hex digits per byte: a space becomes %20, and byte 0xC3 becomes %C3.
      out += fmt::format("%{:02X}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<std::string, std::string> packed_file_url(const std::string_view manifest_url,
                                                        const std::string_view manifest_path) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto folder, join_url(manifest_url, "./"));
  // An https folder always has a path, at least "/"; anything without one
  // cannot take segments.
  const auto scheme_end = folder.find("://");
  if (scheme_end == std::string::npos) return std::unexpected(std::string("Invalid manifest URL."));
  const auto path_start = folder.find('/', scheme_end + 3);
  if (path_start == std::string::npos) return std::unexpected(std::string("Invalid manifest URL."));
  std::string url = folder;
  // The trailing slash is dropped because each segment below brings its own leading slash.
  if (url.ends_with('/')) url.pop_back();

  const std::string packed = fmt::format("{}.zst", manifest_path);
  std::string_view rest = packed;
  for (;;) {
    const auto slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    // Empty pieces still add a slash, while "." and ".." pieces are skipped. For example, "a/../b"
    // gives ".../a/b.zst" beneath the manifest's folder.
    if (piece != "." && piece != "..") url += "/" + encode_segment(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return url;
}

}  // namespace launcher::inline sync
