#pragma once

#include <expected>
#include <string>

#include "files_manifest/files_manifest.hpp"
#include "files_manifest/manifest_cancellation.hpp"

namespace files_manifest {

// The checks a manifest must pass before the launcher acts on it: a release
// and files, layout-conformant paths, no two paths that one case-insensitive
// file system would merge, well-formed digests and non-zero packed sizes, a
// common-client file, and no file standing where another needs a folder.
// `cancelled` is asked every few thousand files; when it says stop, the result
// is `kManifestWorkCancelled`.
[[nodiscard]] std::expected<void, std::string> validate_manifest(
    const FilesManifest& manifest, const CancellationCheck& cancelled = {});

}  // namespace files_manifest
