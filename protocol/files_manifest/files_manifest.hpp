#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace files_manifest {

// One file element of files.xml. Digests are kept as written (validation
// admits 64 lower-case hexadecimal digits only).
struct ManifestFile {
  std::string hash = {};         // SHA-256 of the installed file
  std::string packed_hash = {};  // SHA-256 of the packed file, published as path + ".zst"
  std::uint64_t raw_size = 0;
  std::uint64_t size = 0;  // of the packed file
  bool critical = false;   // "critical" element rather than "normal"
  bool operator==(const ManifestFile&) const = default;
};

// Manifest path ("/"-separated, checked) to file, in byte order of the paths.
using ManifestFiles = std::map<std::string, ManifestFile>;

struct FilesManifest {
  std::string release;
  ManifestFiles files;
  bool operator==(const FilesManifest&) const = default;
};

}  // namespace files_manifest
