#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::testing {

// One file as files.xml lists it.
struct PublishedFile {
  std::string path;  // manifest path, "/" between components, e.g. "common-client/system/l2.exe"
  std::string hash;  // SHA-256 of the file, 64 lower-case hex digits
  std::string packed_hash;  // SHA-256 of the packed (.zst) file
  std::uint64_t raw_size = 0;
  std::uint64_t size = 0;  // length of the packed file
  bool critical = false;
  bool operator==(const PublishedFile&) const = default;
};

struct PublishOptions {
  std::string release = "1";
  // Manifest paths flagged critical.
  std::set<std::string> critical;
  int compression_level = 3;
  // When set, each file is packed as consecutive zstd frames of at most this
  // many input bytes (exercises concatenated frames); 0 = one frame per file.
  std::uint64_t frame_bytes = 0;
};

// Publishes `source`: every regular file under it, its relative path (with
// "/") being the manifest path, is packed to `output`/{path}.zst and listed in
// `output`/files.xml, in the form the launcher's reader accepts. `output` may
// be a folder inside a served root (e.g. root/v2). Returns the listed files
// in path order, or one sentence.
//
// Paths the reader would refuse, a critical path with no file, and folders
// that hold one another are refused before anything is packed. Files are
// packed while they are read, so their size is not bounded by memory.
// files.xml is written last, whole, so it never names a packed file that is
// not in place yet; packed files of earlier publishes are left as they are.
std::expected<std::vector<PublishedFile>, std::string> publish_folder(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const PublishOptions& options);

// The text of files.xml for these files.
std::string files_manifest_text(const std::string& release,
                                const std::vector<PublishedFile>& files);

// Deterministic bytes that do not compress, different for each seed.
std::string incompressible_bytes(std::size_t length, std::uint32_t seed);

// Packs bytes as zstd (one frame, or frames of `frame_bytes` input bytes).
// Throws std::runtime_error when the library fails (it cannot allocate).
std::string pack_bytes(std::string_view bytes, int compression_level, std::uint64_t frame_bytes);

}  // namespace launcher::testing
