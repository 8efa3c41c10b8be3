#pragma once

#include <fcntl.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

struct PackedFileDecode {
  std::filesystem::path packed_path;  // the complete, closed .zst file
  std::filesystem::path output_path;  // created; it must not exist yet
  std::string expected_hash;          // SHA-256 of the unpacked bytes, lower-case hex
  std::uint64_t expected_size = 0;    // length of the unpacked bytes
  bool executable = false;            // made 0755 rather than by the creation mask
  // Where the error of a refused mode change is written; left alone when the
  // mode was set. A drive that can be written but takes no modes (FAT, exFAT
  // or NTFS mounted for everyone, or a FUSE driver without them) still gets
  // the file. It stays alive until the decode returns.
  int* mode_refusal = nullptr;
  // The open folder that both paths are taken in; neither is followed when
  // it is a symbolic link. It stays open until the decode returns.
  int folder = AT_FDCWD;
  // The packed bytes themselves, when they were kept in memory; then
  // `packed_path` is not opened. They stay alive until the decode returns.
  std::optional<std::string_view> packed_bytes = std::nullopt;
};

// Unpacks a Zstandard file (one or more frames) into the output file, hashing
// the bytes as they are written and refusing more than the expected size.
// Anything wrong with the packed data is a published change; a local file
// error is a message. Blocking; the token is looked at before every read.
[[nodiscard]] DownloadResult decode_packed_file(const PackedFileDecode& decode,
                                                const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
