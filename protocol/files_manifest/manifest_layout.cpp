#include "files_manifest/manifest_layout.hpp"

#include <fmt/format.h>

#include <array>

#include "files_manifest/client_relative_path.hpp"
#include "support/text.hpp"

namespace files_manifest {
namespace {

constexpr std::array<std::string_view, 3> kRealmNames = {"seasonal", "longterm", "test"};
constexpr std::array<std::string_view, 4> kVariantStorageFolders = {
    "system/seasonal/", "system/longterm/", "system/test/", "system/mods/"};
constexpr std::string_view kCommonPrefix = "common-client/";
constexpr std::string_view kSystemPrefix = "common-client/system/";
constexpr std::string_view kModsPrefix = "common-client/system/mods/";
constexpr std::string_view kTopLevelModsPrefix = "mods/";

// A kind and the destination before its own check.
struct Classified {
  ManifestPathKind kind;
  std::string destination;
};

// Up to three pieces at "/": the last keeps any further "/".
std::array<std::string_view, 3> split_three(std::string_view text, std::size_t& count) {
  std::array<std::string_view, 3> pieces{};
  count = 0;
  while (count < 2) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) break;
    pieces[count++] = text.substr(0, slash);
    text.remove_prefix(slash + 1);
  }
  pieces[count++] = text;
  return pieces;
}

std::expected<Classified, std::string> classify(std::string_view text) {
  const auto checked = check_client_relative_path(text);
  if (!checked) return std::unexpected(checked.error());
  const std::string_view path = *checked;

  for (const std::string_view realm : kRealmNames) {
    const std::string prefix = fmt::format("{}{}/", kSystemPrefix, realm);
    if (!path.starts_with(prefix)) continue;
    const auto rest = check_client_relative_path(path.substr(prefix.size()));
    if (!rest) return std::unexpected(rest.error());
    return Classified{RealmVariant{std::string(realm)}, "system/" + *rest};
  }

  if (path.starts_with(kModsPrefix)) {
    std::size_t count = 0;
    const auto pieces = split_three(path.substr(kModsPrefix.size()), count);
    if (count < 2) {
      return std::unexpected(fmt::format(
          "Mod {} must contain a system-relative file inside its group/option folder.", path));
    }
    const auto remainder = check_client_relative_path(count == 3 ? pieces[2] : std::string_view());
    if (!remainder) return std::unexpected(remainder.error());
    const std::string_view first = std::string_view(*remainder).substr(0, remainder->find('/'));
    if (launcher::ascii_lowercase(first) == "system") {
      return std::unexpected(fmt::format(
          "Move the files in {} up one folder: mod option paths are already relative to system/.",
          path));
    }
    return Classified{ModOption{std::string(pieces[0]), std::string(pieces[1])},
                      "system/" + *remainder};
  }

  if (path.starts_with(kCommonPrefix)) {
    return Classified{Common{}, std::string(path.substr(kCommonPrefix.size()))};
  }

  for (const std::string_view realm : kRealmNames) {
    const std::string prefix = fmt::format("{}/", realm);
    if (path.starts_with(prefix)) {
      return Classified{RealmVariant{std::string(realm)}, std::string(path.substr(prefix.size()))};
    }
  }

  if (path.starts_with(kTopLevelModsPrefix)) {
    std::size_t count = 0;
    const auto pieces = split_three(path.substr(kTopLevelModsPrefix.size()), count);
    if (count == 3 && !pieces[0].empty() && !pieces[1].empty() && !pieces[2].empty()) {
      return Classified{ModOption{std::string(pieces[0]), std::string(pieces[1])},
                        std::string(pieces[2])};
    }
  }

  return std::unexpected(fmt::format(
      "Place {} under common-client/, with realm/mod variants inside common-client/system/.",
      path));
}

bool is_variant_storage(std::string_view lowered) {
  for (const std::string_view folder : kVariantStorageFolders) {
    if (lowered.starts_with(folder) || lowered == folder.substr(0, folder.size() - 1)) return true;
  }
  return false;
}

// The classification with its destination checked and admitted.
std::expected<Classified, std::string> place_manifest_path(std::string_view path) {
  auto classified = classify(path);
  if (!classified) return std::unexpected(classified.error());
  auto destination = check_client_relative_path(classified->destination);
  if (!destination) return std::unexpected(destination.error());
  if (is_variant_storage(launcher::ascii_lowercase(*destination))) {
    return std::unexpected(
        fmt::format("Variant storage folder is not an install destination: {}",
                    check_client_relative_path(path).value_or(std::string(path))));
  }
  classified->destination = std::move(*destination);
  return classified;
}

}  // namespace

std::expected<ManifestPathKind, std::string> classify_manifest_path(std::string_view path) {
  auto classified = classify(path);
  if (!classified) return std::unexpected(classified.error());
  return std::move(classified->kind);
}

std::expected<std::string, std::string> install_destination(std::string_view path) {
  auto placed = place_manifest_path(path);
  if (!placed) return std::unexpected(placed.error());
  return std::move(placed->destination);
}

}  // namespace files_manifest
