/*
 * Turns stat results into a FileIdentity and formats it as text, so a later check can tell whether
 * a name still leads to the same, unchanged file.
 */
#include "support/file_identity.hpp"

#include <fmt/format.h>

namespace launcher::inline support {

FileIdentity identity_of(const struct stat& status) {
  return FileIdentity{.device = static_cast<std::uint64_t>(status.st_dev),
                      .inode = static_cast<std::uint64_t>(status.st_ino),
                      .size = static_cast<std::uint64_t>(status.st_size),
                      .modified_seconds = static_cast<std::int64_t>(status.st_mtim.tv_sec),
                      .modified_nanoseconds = static_cast<std::int64_t>(status.st_mtim.tv_nsec)};
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return identity_of(status);
}

std::string file_identity_text(const FileIdentity& identity) {
  // The nanoseconds are padded to nine digits, so 5 s and 7 ns give "5.000000007" rather than
  // "5.7"; equal texts then mean equal identities.
  return fmt::format("{}:{}:{}:{}.{:09}", identity.device, identity.inode, identity.size,
                     identity.modified_seconds, identity.modified_nanoseconds);
}

}  // namespace launcher::inline support
