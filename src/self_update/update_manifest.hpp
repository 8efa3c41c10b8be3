#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace launcher::inline self_update {

// The release description that announces a launcher.
struct UpdateManifest {
  std::string version;
  std::optional<std::string> url;     // none when absent or null
  std::optional<std::string> sha256;  // none when absent or null; taken as it stands
  bool operator==(const UpdateManifest&) const = default;
};

// Reads a release description: an object with "version" (a string, required),
// "url" and "sha256" (a string or null, optional), other keys ignored, none of
// the three twice; or an array of one to three elements in that order. Only
// white space may follow. Error: the reader's description (callers that show
// the player a fixed text may drop it).
[[nodiscard]] std::expected<UpdateManifest, std::string> parse_update_manifest(
    std::string_view body);

}  // namespace launcher::inline self_update
