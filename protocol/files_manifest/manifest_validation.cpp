#include "files_manifest/manifest_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <variant>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_layout.hpp"
#include "support/text.hpp"

namespace files_manifest {
namespace {

bool is_digest(std::string_view text) {
  return text.size() == 64 && std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

std::expected<void, std::string> validate_manifest(const FilesManifest& manifest) {
  if (manifest.release.empty() || manifest.files.empty()) {
    return std::unexpected(std::string("The manifest needs a release number and game files."));
  }

  std::set<std::string> lowered_keys;
  for (const auto& [key, file] : manifest.files) {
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

  const bool has_common = std::ranges::any_of(manifest.files, [](const auto& entry) {
    const auto kind = classify_manifest_path(entry.first);
    return kind && std::holds_alternative<Common>(*kind);
  });
  if (!has_common) {
    return std::unexpected(
        std::string("The manifest must include the common-client inventory for repairs."));
  }

  for (const std::string& key : lowered_keys) {
    for (std::size_t slash = key.rfind('/'); slash != std::string::npos && slash > 0;
         slash = key.rfind('/', slash - 1)) {
      if (lowered_keys.contains(key.substr(0, slash))) {
        return std::unexpected(fmt::format("File/directory collision: {}", key));
      }
    }
  }
  return {};
}

}  // namespace files_manifest
