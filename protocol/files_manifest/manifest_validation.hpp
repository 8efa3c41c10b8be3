#pragma once

#include <expected>
#include <string>

#include "files_manifest/files_manifest.hpp"

namespace files_manifest {

// The checks a manifest must pass before the launcher acts on it: a release
// and files, layout-conformant paths, no two paths that one case-insensitive
// file system would merge, well-formed digests and non-zero packed sizes, a
// common-client file, and no file standing where another needs a folder.
std::expected<void, std::string> validate_manifest(const FilesManifest& manifest);

}  // namespace files_manifest
