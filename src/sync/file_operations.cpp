/*
 * Wraps the operating-system calls the sync steps use, turning failures into the operating
 * system's text, except entry_metadata, which keeps errno for callers that branch on it. Calls
 * taking an int folder work beneath an already open descriptor, so names are looked up relative to
 * it rather than by path again.
 */
#include "sync/file_operations.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folder_handle.hpp"
#include "runtime/blocking_pool.hpp"
#include "support/os_error.hpp"

namespace launcher::inline sync {

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

SyncResult<> run_file_operation(std::function<std::expected<void, std::string>()> operation) {
  auto done = runtime::spawn_blocking(std::move(operation)).wait_result();
  if (!done) return sync_error_message(done.error());
  return {};
}

std::expected<FileDescriptor, std::string> open_game_folder(const std::filesystem::path& root) {
  auto opened = platform::open_folder(root);
  if (!opened) return std::unexpected(os_error_text(opened.error()));
  return std::move(*opened);
}

std::pair<std::string_view, std::string_view> split_game_path(const std::string_view relative) {
  const auto slash = relative.rfind('/');
  // With no slash the entry sits at the top, so the folder part is empty; "a/b/c.txt" splits into
  // "a/b" and "c.txt".
  if (slash == std::string_view::npos) return {std::string_view(), relative};
  return {relative.substr(0, slash), relative.substr(slash + 1)};
}

std::expected<EntryMetadata, int> entry_metadata(const int folder, const std::string& name) {
  struct stat entry {};
  // AT_SYMLINK_NOFOLLOW makes a link report itself, not its target, so callers can refuse it.
  if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing entry is no error: the default metadata has kind missing and size zero.
    if (errno == ENOENT) return EntryMetadata{};
    return std::unexpected(errno);
  }
  EntryMetadata metadata{.kind = EntryMetadata::Kind::other,
                         .size = static_cast<std::uint64_t>(entry.st_size),
                         .mode = entry.st_mode,
                         .device = entry.st_dev,
                         .inode = entry.st_ino};
  // Anything none of these tests matches, such as a socket or device, stays other.
  if (S_ISREG(entry.st_mode)) metadata.kind = EntryMetadata::Kind::file;
  if (S_ISDIR(entry.st_mode)) metadata.kind = EntryMetadata::Kind::folder;
  if (S_ISLNK(entry.st_mode)) metadata.kind = EntryMetadata::Kind::link;
  return metadata;
}

std::expected<void, std::string> remove_entry(const int folder, const std::string& name) {
  // A name already gone counts as removed, so removing it twice succeeds.
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
    return std::unexpected(last_os_error_text());
  }
  return {};
}

}  // namespace launcher::inline sync
