#pragma once

#include <map>
#include <string>
#include <vector>

#include "files_manifest/files_manifest.hpp"
#include "files_manifest/manifest_layout.hpp"

namespace files_manifest {

// Group to its options, both in byte order, each option once. The same type
// as the launcher state's `AvailableModifications`.
using ModificationCatalogue = std::map<std::string, std::vector<std::string>>;

// What the manifest offers for customisation: every group and option that
// has files. The localization folders are never offered, in any case.
ModificationCatalogue build_modification_catalogue(const ManifestFiles& files);

// The same for a pass that has placed the files already
// (`locate_manifest_files`).
ModificationCatalogue build_modification_catalogue(const ManifestPlaces& files);

// The selections of a game folder (group to chosen option, the same type as
// the launcher state's `ModificationMap`) brought in line with a new
// catalogue: a group it no longer offers is dropped, and the effects group,
// when offered, is chosen by default: "high" where it has that option (which
// also replaces a choice of "normal"), otherwise its first option.
void refresh_selections(std::map<std::string, std::string>& selections,
                        const ModificationCatalogue& catalogue);

}  // namespace files_manifest
