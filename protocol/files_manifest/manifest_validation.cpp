#include "files_manifest/manifest_validation.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_layout.hpp"
#include "files_manifest/path_nesting.hpp"
#include "support/try.hpp"

namespace files_manifest {
namespace {

// Every digit is looked at, without a branch on each: the digits of a digest
// are random, so a branch per digit would be mispredicted half the time.
bool is_digest(std::string_view text) {
  if (text.size() != 64) return false;
  bool hexadecimal = true;
  for (const char c : text) {
    const bool digit = static_cast<unsigned char>(c - '0') < 10;
    const bool letter = static_cast<unsigned char>(c - 'a') < 6;
    hexadecimal &= digit | letter;
  }
  return hexadecimal;
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The keys with ASCII letters lower-cased, as one case-insensitive file
// system sees them: all in one buffer, in folder order.
struct LoweredKeys {
  std::string text;
  struct Key {
    std::string_view lowered;
    std::size_t index = 0;  // in the manifest's order
  };
  std::vector<Key> sorted;
  // By index: the key lowers to the same text as one before it.
  std::vector<bool> repeats_earlier;
};

LoweredKeys lower_keys(const ManifestFiles& files) {
  LoweredKeys keys;
  keys.sorted.reserve(files.size());
  for (const auto& entry : files) {
    // Until the text stops growing, each key views the original, which has
    // the size of its lowered form.
    keys.sorted.push_back({entry.first, keys.sorted.size()});
    const std::size_t start = keys.text.size();
    keys.text.append(entry.first);
    std::for_each(keys.text.begin() + static_cast<std::ptrdiff_t>(start), keys.text.end(),
                  [](char& c) { c = ascii_lower(c); });
  }
  std::size_t offset = 0;
  for (auto& key : keys.sorted) {
    key.lowered = std::string_view(keys.text).substr(offset, key.lowered.size());
    offset += key.lowered.size();
  }
  // Equal texts end up side by side, the earliest key first. The manifest's
  // byte order is mostly folder order already.
  const auto before = [](const LoweredKeys::Key& a, const LoweredKeys::Key& b) {
    if (a.lowered != b.lowered) return folder_order(a.lowered, b.lowered);
    return a.index < b.index;
  };
  if (!std::ranges::is_sorted(keys.sorted, before)) std::ranges::sort(keys.sorted, before);

  keys.repeats_earlier.assign(files.size(), false);
  for (std::size_t i = 1; i < keys.sorted.size(); ++i) {
    if (keys.sorted[i].lowered == keys.sorted[i - 1].lowered) {
      keys.repeats_earlier[keys.sorted[i].index] = true;
    }
  }
  return keys;
}

// Whether the key is a common-client file, as `classify_manifest_path` says.
bool is_common(const std::string& key, const std::optional<ManifestPlace>& place) {
  if (place) return place->layer == ManifestPlace::Layer::common;
  const auto kind = classify_manifest_path(key);
  return kind && std::holds_alternative<Common>(*kind);
}

// Each file's own checks, in the manifest's order. Result: the index of the
// first common-client file, if there is one.
std::expected<std::optional<std::size_t>, std::string> check_each_file(const ManifestFiles& files,
                                                                       const LoweredKeys& lowered,
                                                                       CancellationPoints& points) {
  std::optional<std::size_t> first_common;
  std::size_t index = 0;
  for (const auto& [key, file] : files) {
    if (points.stop_here()) return manifest_work_cancelled();
    // A placed key is in checked form and has a destination unless that is
    // variant storage. Any other key gets its answer, and its refusal's text,
    // from the checks themselves, in their order.
    const auto place = locate_manifest_path(key);
    if (!place || place->variant_storage) {
      LAUNCHER_TRY(check_client_relative_path(key));
      LAUNCHER_TRY(install_destination(key));
    }
    if (lowered.repeats_earlier[index]) {
      return std::unexpected(fmt::format("Paths collide on Windows: {}", key));
    }
    if (!is_digest(file.hash) || !is_digest(file.packed_hash) || file.size == 0) {
      return std::unexpected(fmt::format("Invalid file metadata: {}", key));
    }
    if (!first_common && is_common(key, place)) first_common = index;
    ++index;
  }
  return first_common;
}

// The walk to the first common-client file, asked for a stop at each file
// on the way as every walk is.
std::expected<void, std::string> require_common_file(const std::size_t file_count,
                                                     const std::optional<std::size_t> first_common,
                                                     CancellationPoints& points) {
  for (std::size_t at = 0; at < file_count; ++at) {
    if (points.stop_here()) return manifest_work_cancelled();
    if (at == first_common) return {};
  }
  return std::unexpected(
      std::string("The manifest must include the common-client inventory for repairs."));
}

// Every key has passed the path check, so none is empty or begins with "/":
// a folder of a key is the text before one of its "/". No two lowered keys
// are equal, and they are in folder order already.
std::expected<void, std::string> refuse_file_in_file(const LoweredKeys& lowered) {
  std::vector<std::string_view> keys;
  keys.reserve(lowered.sorted.size());
  for (const auto& key : lowered.sorted) keys.push_back(key.lowered);
  if (const auto inside = first_path_inside_another(keys)) {
    return std::unexpected(fmt::format("File/directory collision: {}", *inside));
  }
  return {};
}

}  // namespace

std::expected<void, std::string> validate_manifest(const FilesManifest& manifest,
                                                   const CancellationCheck& cancelled) {
  CancellationPoints points(cancelled);
  if (manifest.release.empty() || manifest.files.empty()) {
    return std::unexpected(std::string("The manifest needs a release number and game files."));
  }
  // Two keys collide when they lower to the same text: the later one in the
  // manifest's order is reported, once every key before it has passed.
  const LoweredKeys lowered = lower_keys(manifest.files);
  LAUNCHER_ASSIGN_OR_RETURN(const auto first_common,
                            check_each_file(manifest.files, lowered, points));
  LAUNCHER_TRY(require_common_file(manifest.files.size(), first_common, points));
  return refuse_file_in_file(lowered);
}

}  // namespace files_manifest
