#include "files_manifest/modification_catalogue.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <variant>

#include "files_manifest/manifest_layout.hpp"

namespace files_manifest {
namespace {

constexpr std::array<std::string_view, 2> kExcludedFolders = {
    "common-client/system/mods/localization", "mods/localization"};

// Arrays, not views: the maps look up a std::string, which an array converts
// to and a view does not.
constexpr char kEffectsGroup[] = "effects";
constexpr char kPreferredEffects[] = "high";
constexpr char kRaisedEffects[] = "normal";

// The path as written, not as its key is checked: a backslash is no "/" here.
bool is_excluded(std::string_view path) {
  for (const std::string_view folder : kExcludedFolders) {
    if (is_in_folder_ignoring_case(path, folder)) return true;
  }
  return false;
}

// Only modification files make entries, and they are few: the sets are
// looked up by view and copy a name only when it is new.
using OptionSets = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

void offer(OptionSets& groups, std::string_view group, std::string_view option) {
  auto found = groups.find(group);
  if (found == groups.end())
    found = groups.emplace(std::string(group), OptionSets::mapped_type{}).first;
  if (!found->second.contains(option)) found->second.emplace(option);
}

// Offers the group and option of one file, if it has them; `place` is
// `locate_manifest_path(path)`.
void add_file(OptionSets& groups, const std::string& path,
              const std::optional<ManifestPlace>& place) {
  if (is_excluded(path)) return;
  if (place) {
    if (place->layer == ManifestPlace::Layer::mod_option)
      offer(groups, place->group, place->option);
    return;
  }
  const auto kind = classify_manifest_path(path);
  if (!kind) return;
  if (const auto* option = std::get_if<ModOption>(&*kind)) {
    offer(groups, option->group, option->option);
  }
}

ModificationCatalogue catalogue_of(const OptionSets& groups) {
  ModificationCatalogue catalogue;
  for (const auto& [group, options] : groups) {
    catalogue.emplace(group, std::vector<std::string>(options.begin(), options.end()));
  }
  return catalogue;
}

}  // namespace

ModificationCatalogue build_modification_catalogue(const ManifestFiles& files) {
  OptionSets groups;
  for (const auto& entry : files) add_file(groups, entry.first, locate_manifest_path(entry.first));
  return catalogue_of(groups);
}

ModificationCatalogue build_modification_catalogue(const ManifestPlaces& files) {
  OptionSets groups;
  for (const PlacedManifestFile& placed : files) add_file(groups, *placed.path, placed.place);
  return catalogue_of(groups);
}

void refresh_selections(std::map<std::string, std::string>& selections,
                        const ModificationCatalogue& catalogue) {
  const auto effects = catalogue.find(kEffectsGroup);
  const bool offers_high =
      effects != catalogue.end() &&
      std::ranges::find(effects->second, kPreferredEffects) != effects->second.end();
  if (const auto chosen = selections.find(kEffectsGroup);
      chosen != selections.end() && chosen->second == kRaisedEffects && offers_high) {
    chosen->second = kPreferredEffects;
  }
  std::erase_if(selections, [&](const auto& entry) { return !catalogue.contains(entry.first); });
  if (!selections.contains(kEffectsGroup) && effects != catalogue.end()) {
    if (offers_high) {
      selections[kEffectsGroup] = kPreferredEffects;
    } else if (!effects->second.empty()) {
      selections[kEffectsGroup] = effects->second.front();
    }
  }
}

}  // namespace files_manifest
