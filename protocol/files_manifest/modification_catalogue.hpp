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

}  // namespace files_manifest
