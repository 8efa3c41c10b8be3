#include "files_manifest/modification_catalogue.hpp"

#include <array>
#include <set>
#include <string_view>
#include <variant>

#include "files_manifest/manifest_layout.hpp"
#include "support/text.hpp"

namespace files_manifest {
namespace {

constexpr std::array<std::string_view, 2> kExcludedFolders = {
    "common-client/system/mods/localization", "mods/localization"};

bool is_excluded(const std::string& path) {
  const std::string lowered = launcher::ascii_lowercase(path);
  for (const std::string_view folder : kExcludedFolders) {
    if (lowered == folder || (lowered.starts_with(folder) && lowered.size() > folder.size() &&
                              lowered[folder.size()] == '/')) {
      return true;
    }
  }
  return false;
}

}  // namespace

ModificationCatalogue build_modification_catalogue(const ManifestFiles& files) {
  std::map<std::string, std::set<std::string>> groups;
  for (const auto& [path, file] : files) {
    if (is_excluded(path)) continue;
    const auto kind = classify_manifest_path(path);
    if (!kind) continue;
    if (const auto* option = std::get_if<ModOption>(&*kind)) {
      groups[option->group].insert(option->option);
    }
  }
  ModificationCatalogue catalogue;
  for (const auto& [group, options] : groups) {
    catalogue.emplace(group, std::vector<std::string>(options.begin(), options.end()));
  }
  return catalogue;
}

}  // namespace files_manifest
