#include "files_manifest/manifest_layout.hpp"

#include <fmt/format.h>

#include <array>

#include "files_manifest/client_relative_path.hpp"
#include "support/try.hpp"

namespace files_manifest {
namespace {

constexpr std::array<std::string_view, 3> kRealmNames = {"seasonal", "longterm", "test"};
// The folders below "system/" that hold variants.
constexpr std::array<std::string_view, 4> kVariantStorageFolders = {"seasonal", "longterm", "test",
                                                                    "mods"};
constexpr std::string_view kCommonPrefix = "common-client/";
constexpr std::string_view kSystemPrefix = "common-client/system/";
constexpr std::string_view kModsPrefix = "common-client/system/mods/";
constexpr std::string_view kTopLevelModsPrefix = "mods/";
constexpr std::string_view kSystemFolder = "system/";

// Why a checked path has no place; the text is built only when it is shown.
enum class Refusal { no_option_folder, no_file_in_option, system_in_option, outside_layout };

// `text` equals `lower`, an all lower-case ASCII text, when its ASCII letters
// are lower-cased.
bool equals_lowered(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// `text` begins with the folder `name` (compared with case) followed by "/".
bool starts_with_folder(std::string_view text, std::string_view name) {
  return text.size() > name.size() && text.starts_with(name) && text[name.size()] == '/';
}

// A destination, split as in `ManifestPlace`, that is one of the folders that
// hold variants or lies inside one, in any case.
bool is_variant_storage(bool below_system, std::string_view rest) {
  if (!below_system) {
    if (!equals_lowered(rest.substr(0, kSystemFolder.size()), kSystemFolder)) return false;
    rest.remove_prefix(kSystemFolder.size());
  }
  for (const std::string_view folder : kVariantStorageFolders) {
    if (is_in_folder_ignoring_case(rest, folder)) return true;
  }
  return false;
}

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

ManifestPlace placed(ManifestPlace place) {
  place.variant_storage = is_variant_storage(place.below_system, place.destination_rest);
  return place;
}

// The layout's rules for a path that passed `check_client_relative_path` and
// is in the form it returns. Every piece taken from it (the part after a
// realm or option folder, a destination) is a run of its whole components
// and so passes that check too: none is checked again.
std::expected<ManifestPlace, Refusal> place_checked_path(std::string_view path) {
  using Layer = ManifestPlace::Layer;
  if (path.starts_with(kSystemPrefix)) {
    const std::string_view below_system = path.substr(kSystemPrefix.size());
    for (const std::string_view realm : kRealmNames) {
      if (!starts_with_folder(below_system, realm)) continue;
      return placed({.layer = Layer::realm,
                     .realm = realm,
                     .below_system = true,
                     .destination_rest = below_system.substr(realm.size() + 1)});
    }
  }

  if (path.starts_with(kModsPrefix)) {
    std::size_t count = 0;
    const auto pieces = split_three(path.substr(kModsPrefix.size()), count);
    if (count < 2) return std::unexpected(Refusal::no_option_folder);
    // "group/option" with nothing after it: the file's own path is empty.
    if (count == 2) return std::unexpected(Refusal::no_file_in_option);
    const std::string_view remainder = pieces[2];
    if (equals_lowered(remainder.substr(0, remainder.find('/')), "system")) {
      return std::unexpected(Refusal::system_in_option);
    }
    return placed({.layer = Layer::mod_option,
                   .group = pieces[0],
                   .option = pieces[1],
                   .below_system = true,
                   .destination_rest = remainder});
  }

  if (path.starts_with(kCommonPrefix)) {
    return placed({.layer = Layer::common, .destination_rest = path.substr(kCommonPrefix.size())});
  }

  for (const std::string_view realm : kRealmNames) {
    if (starts_with_folder(path, realm)) {
      return placed({.layer = Layer::realm,
                     .realm = realm,
                     .destination_rest = path.substr(realm.size() + 1)});
    }
  }

  if (path.starts_with(kTopLevelModsPrefix)) {
    std::size_t count = 0;
    const auto pieces = split_three(path.substr(kTopLevelModsPrefix.size()), count);
    if (count == 3 && !pieces[0].empty() && !pieces[1].empty() && !pieces[2].empty()) {
      return placed({.layer = Layer::mod_option,
                     .group = pieces[0],
                     .option = pieces[1],
                     .destination_rest = pieces[2]});
    }
  }

  return std::unexpected(Refusal::outside_layout);
}

std::string refusal_text(Refusal refusal, std::string_view path) {
  switch (refusal) {
    case Refusal::no_option_folder:
      return fmt::format(
          "Mod {} must contain a system-relative file inside its group/option folder.", path);
    case Refusal::no_file_in_option:
      return check_client_relative_path("").error();
    case Refusal::system_in_option:
      return fmt::format(
          "Move the files in {} up one folder: mod option paths are already relative to system/.",
          path);
    case Refusal::outside_layout:
      break;
  }
  return fmt::format(
      "Place {} under common-client/, with realm/mod variants inside common-client/system/.", path);
}

// The place of any text: a path in checked form is placed as it is, any other
// is checked first and `storage` keeps the checked text that the place's views
// and `checked` point into.
std::expected<ManifestPlace, std::string> place_text(std::string_view text, std::string& storage,
                                                     std::string_view& checked) {
  checked = text;
  if (!is_checked_client_path(text)) {
    LAUNCHER_ASSIGN_OR_RETURN(storage, check_client_relative_path(text));
    checked = storage;
  }
  const auto place = place_checked_path(checked);
  if (!place) return std::unexpected(refusal_text(place.error(), checked));
  return *place;
}

}  // namespace

bool is_in_folder_ignoring_case(std::string_view text, std::string_view lower_folder) {
  return equals_lowered(text.substr(0, lower_folder.size()), lower_folder) &&
         (text.size() == lower_folder.size() || text[lower_folder.size()] == '/');
}

std::string ManifestPlace::destination() const {
  if (!below_system) return std::string(destination_rest);
  std::string text;
  text.reserve(kSystemFolder.size() + destination_rest.size());
  text.append(kSystemFolder).append(destination_rest);
  return text;
}

bool ManifestPlace::is(const ManifestPathKind& kind) const {
  switch (layer) {
    case Layer::common:
      return std::holds_alternative<Common>(kind);
    case Layer::realm: {
      const auto* variant = std::get_if<RealmVariant>(&kind);
      return variant != nullptr && variant->realm == realm;
    }
    case Layer::mod_option: {
      const auto* mod = std::get_if<ModOption>(&kind);
      return mod != nullptr && mod->group == group && mod->option == option;
    }
  }
  return false;
}

std::optional<ManifestPlace> locate_manifest_path(std::string_view path) {
  if (!is_checked_client_path(path)) return std::nullopt;
  const auto place = place_checked_path(path);
  if (!place) return std::nullopt;
  return *place;
}

ManifestPlaces locate_manifest_files(const ManifestFiles& files) {
  ManifestPlaces places;
  places.reserve(files.size());
  for (const auto& [path, file] : files) {
    places.push_back({.path = &path, .file = &file, .place = locate_manifest_path(path)});
  }
  return places;
}

std::expected<ManifestPathKind, std::string> classify_manifest_path(std::string_view path) {
  std::string storage;
  std::string_view checked;
  LAUNCHER_ASSIGN_OR_RETURN(const auto place, place_text(path, storage, checked));
  switch (place.layer) {
    case ManifestPlace::Layer::common:
      return Common{};
    case ManifestPlace::Layer::realm:
      return RealmVariant{std::string(place.realm)};
    case ManifestPlace::Layer::mod_option:
      break;
  }
  return ModOption{std::string(place.group), std::string(place.option)};
}

std::expected<std::string, std::string> install_destination(std::string_view path) {
  std::string storage;
  std::string_view checked;
  LAUNCHER_ASSIGN_OR_RETURN(const auto place, place_text(path, storage, checked));
  if (place.variant_storage) {
    return std::unexpected(
        fmt::format("Variant storage folder is not an install destination: {}", checked));
  }
  return place.destination();
}

}  // namespace files_manifest
