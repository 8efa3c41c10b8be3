#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher::inline support {

// Which file a name leads to. A file replaced under its name, or rewritten in
// place, no longer has the identity it had: the inode tells a new file, the
// size and modification time a rewrite of the same one.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::int64_t modified_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& status);

// The entry at `path` itself, never what a link there points to; none when
// there is no such entry.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// As one text, "{device}:{inode}:{size}:{seconds}.{nanoseconds}", for a
// record that another process compares.
std::string file_identity_text(const FileIdentity& identity);

}  // namespace launcher::inline support
