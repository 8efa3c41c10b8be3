#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "files_manifest/files_manifest.hpp"
#include "files_manifest/manifest_cancellation.hpp"
#include "files_manifest/manifest_layout.hpp"

namespace files_manifest {

// One file the game folder must hold.
struct DesiredFile {
  std::string destination;  // client-relative install path, case as in the manifest
  std::string path;         // manifest path; the packed file is fetched from it
  std::string hash;
  std::string packed_hash;
  std::uint64_t raw_size = 0;
  std::uint64_t size = 0;
  bool critical = false;
  bool operator==(const DesiredFile&) const = default;
};

// Keyed by the destination with ASCII letters lower-cased (the inventory's key too).
using DesiredFiles = std::map<std::string, DesiredFile>;
// Destination key to the modification group that installs it.
using DestinationClaims = std::map<std::string, std::string>;
// Group to chosen option; an empty option means the group's base files.
using ModificationChoices = std::map<std::string, std::string>;

// Puts every file of one layer into `desired`, replacing what an earlier layer
// put under the same key. With a claim owner, a destination that another
// claim already holds is refused. `cancelled` is asked every few thousand
// files; when it says stop, the result is `kManifestWorkCancelled`.
[[nodiscard]] std::expected<void, std::string> apply_manifest_layer(
    const ManifestFiles& files, DesiredFiles& desired, const ManifestPathKind& layer,
    const std::optional<std::string>& claim_owner, DestinationClaims& claims,
    const CancellationCheck& cancelled = {});

// The files for one realm and one set of modification choices: common files,
// then the realm's over them, then each chosen option's over both. Each layer
// walks the whole manifest, so `cancelled` is asked every few thousand files
// of all the walks together.
[[nodiscard]] std::expected<DesiredFiles, std::string> build_desired_files(
    const FilesManifest& manifest, std::string_view realm_id, const ModificationChoices& selections,
    const CancellationCheck& cancelled = {});

}  // namespace files_manifest
