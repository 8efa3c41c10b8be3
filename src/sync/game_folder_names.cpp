#include "sync/game_folder_names.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <ranges>
#include <utility>

#include "platform/folder_handle.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace launcher::inline sync {
namespace {

std::expected<struct stat, int> folder_status(const int folder) {
  struct stat status {};
  if (::fstat(folder, &status) != 0) return std::unexpected(errno);
  return status;
}

}  // namespace

std::size_t GameFolderNames::FolderIdHash::operator()(const FolderId& id) const noexcept {
  return std::hash<ino_t>{}(id.inode) ^ (std::hash<dev_t>{}(id.device) << 1);
}

std::expected<std::string, int> GameFolderNames::spelling_on_disk(const int folder,
                                                                  const std::string_view name) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto status, folder_status(folder));
  const FolderId id{.device = status.st_dev, .inode = status.st_ino};
  const std::lock_guard lock(mutex_);
  auto read = read_.find(id);
  if (read == read_.end()) {
    // A folder that cannot be read fails the look: taken as holding no other
    // spelling, it would get a second entry for a name it has.
    LAUNCHER_ASSIGN_OR_RETURN(auto names, platform::folder_entry_names(folder));
    Spellings spellings;
    for (std::string& on_disk : names) {
      std::string folded = ascii_lowercase(on_disk);
      auto [at, added] = spellings.try_emplace(std::move(folded), on_disk);
      // Two entries that differ only in case: the least in byte order.
      if (!added && on_disk < at->second) at->second = std::move(on_disk);
    }
    read = read_.emplace(id, std::move(spellings)).first;
  }
  const auto spelling = read->second.find(ascii_lowercase(name));
  if (spelling == read->second.end()) return std::string(name);
  return spelling->second;
}

void GameFolderNames::spelled(const int folder, const std::string_view name) {
  const auto status = folder_status(folder);
  if (!status) return;  // not read yet, as far as it can tell: nothing to keep up to date
  const std::lock_guard lock(mutex_);
  // A folder not read yet shows the new name when it is.
  const auto read = read_.find(FolderId{.device = status->st_dev, .inode = status->st_ino});
  if (read == read_.end()) return;
  read->second.insert_or_assign(ascii_lowercase(name), std::string(name));
}

std::expected<GameFolderNames::Found, int> GameFolderNames::find(const int folder,
                                                                 const std::string_view name) {
  Found found{.name = std::string(name), .metadata = {}};
  LAUNCHER_ASSIGN_OR_RETURN(found.metadata, entry_metadata(folder, found.name));
  if (found.metadata.kind != EntryMetadata::Kind::missing) return found;
  LAUNCHER_ASSIGN_OR_RETURN(std::string on_disk, spelling_on_disk(folder, name));
  if (on_disk == name) return found;
  LAUNCHER_ASSIGN_OR_RETURN(auto metadata, entry_metadata(folder, on_disk));
  // Gone since the folder was read: nothing stands under either name.
  if (metadata.kind == EntryMetadata::Kind::missing) return found;
  return Found{.name = std::move(on_disk), .metadata = metadata};
}

std::expected<FileDescriptor, int> GameFolderNames::open_folder(const int root,
                                                                const std::string_view relative,
                                                                const bool make_missing) {
  // Mostly every folder is there as spelled: one call finds it.
  auto exact = platform::open_folder_beneath(root, relative);
  if (exact || exact.error() != ENOENT) return exact;
  LAUNCHER_ASSIGN_OR_RETURN(auto current, platform::open_folder_beneath(root, ""));
  for (const auto piece : std::views::split(relative, '/')) {
    const std::string_view name(piece.begin(), piece.end());
    LAUNCHER_ASSIGN_OR_RETURN(auto found, find(current.get(), name));
    switch (found.metadata.kind) {
      case EntryMetadata::Kind::folder:
        break;
      case EntryMetadata::Kind::missing:
        if (!make_missing) return std::unexpected(ENOENT);
        if (::mkdirat(current.get(), found.name.c_str(), 0777) != 0 && errno != EEXIST) {
          return std::unexpected(errno);
        }
        spelled(current.get(), found.name);
        break;
      case EntryMetadata::Kind::link:
        return std::unexpected(ELOOP);
      default:
        return std::unexpected(ENOTDIR);
    }
    LAUNCHER_ASSIGN_OR_RETURN(current, platform::open_folder_beneath(current.get(), found.name));
  }
  return current;
}

std::expected<GameEntry, int> GameFolderNames::open_entry(const int root,
                                                          const std::string_view relative,
                                                          const bool make_folders) {
  const auto [parent, name] = split_game_path(relative);
  LAUNCHER_ASSIGN_OR_RETURN(auto folder, open_folder(root, parent, make_folders));
  LAUNCHER_ASSIGN_OR_RETURN(auto found, find(folder.get(), name));
  if (found.metadata.kind == EntryMetadata::Kind::link) return std::unexpected(ELOOP);
  return GameEntry{
      .folder = std::move(folder), .name = std::move(found.name), .metadata = found.metadata};
}

void take_the_wanted_spelling(GameFolderNames& names, const int folder,
                              const std::string_view found, const std::string_view name) {
  if (found == name) return;
  const std::string from(found);
  const std::string to(name);
  if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) != 0) {
    // Some file systems take no flags (NFS, FUSE drivers without them): there
    // the wanted name is looked at first. The job's hold on the game folder
    // keeps other launchers out meanwhile.
    if (errno != EINVAL) return;
    struct stat taken {};
    if (::fstatat(folder, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) return;
    if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) return;
  }
  names.spelled(folder, name);
}

}  // namespace launcher::inline sync
