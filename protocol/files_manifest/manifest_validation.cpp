#include "files_manifest/manifest_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string_view>
#include <variant>
#include <vector>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_layout.hpp"
#include "files_manifest/path_nesting.hpp"
#include "support/text.hpp"

namespace files_manifest {
namespace {

bool is_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::expected<void, std::string> validate_manifest(const FilesManifest& manifest,
                                                   const CancellationCheck& cancelled) {
  const auto stopped = [] { return std::unexpected(std::string(kManifestWorkCancelled)); };
  CancellationPoints points(cancelled);
  if (manifest.release.empty() || manifest.files.empty()) {
    return std::unexpected(std::string("The manifest needs a release number and game files."));
  }

  std::set<std::string> lowered_keys;
  for (const auto& [key, file] : manifest.files) {
    if (points.stop_here()) return stopped();
    if (auto checked = check_client_relative_path(key); !checked) {
      return std::unexpected(checked.error());
    }
    if (auto destination = install_destination(key); !destination) {
      return std::unexpected(destination.error());
    }
    if (!lowered_keys.insert(launcher::ascii_lowercase(key)).second) {
      return std::unexpected(fmt::format("Paths collide on Windows: {}", key));
    }
    if (!is_digest(file.hash) || !is_digest(file.packed_hash) || file.size == 0) {
      return std::unexpected(fmt::format("Invalid file metadata: {}", key));
    }
  }

  bool has_common = false;
  for (const auto& [key, file] : manifest.files) {
    if (points.stop_here()) return stopped();
    const auto kind = classify_manifest_path(key);
    if (kind && std::holds_alternative<Common>(*kind)) {
      has_common = true;
      break;
    }
  }
  if (!has_common) {
    return std::unexpected(
        std::string("The manifest must include the common-client inventory for repairs."));
  }

  // Every key has passed the path check, so none is empty or begins with "/":
  // a folder of a key is the text before one of its "/".
  const std::vector<std::string_view> keys(lowered_keys.begin(), lowered_keys.end());
  if (const auto inside = first_path_inside_another(keys)) {
    return std::unexpected(fmt::format("File/directory collision: {}", *inside));
  }
  return {};
}

}  // namespace files_manifest
