#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "support/file_descriptor.hpp"
#include "sync/file_operations.hpp"

namespace launcher::inline sync {

// The game folder's names as Windows sees them, on any file system: a folder
// holds at most one entry for each name with its ASCII letters folded to
// lower case, so a wanted name that is missing as spelled may stand there in
// another case, and then it is that entry. A folder that exists keeps the
// spelling it has; a file takes the spelling it is installed under.
//
// Mostly the exact name is there, or nothing is: a folder's names are read
// only when an exact name is missing in it, and then once, for the
// lifetime of this object (one attempt of a job). Folders made through it
// join what it read. Shared by the threads of one job.
class GameFolderNames {
 public:
  GameFolderNames() = default;
  GameFolderNames(const GameFolderNames&) = delete;
  GameFolderNames& operator=(const GameFolderNames&) = delete;

  // The folder of a normalised client-relative path ("" is the game folder
  // itself) beneath the open game folder, each name found as above, never
  // through a link; the missing ones made first when asked, as spelled.
  // Error: errno; ELOOP for a link on the way, ENOTDIR when something else
  // than a folder stands there, ENOENT when a folder is missing.
  [[nodiscard]] std::expected<FileDescriptor, int> open_folder(int root, std::string_view relative,
                                                               bool make_missing);

  // The entry of a normalised client-relative path, its folders made first
  // when asked. The entry's name is the one on disk; where nothing stands,
  // the wanted one. Error: errno, as above; ELOOP also when the entry itself
  // is a link.
  [[nodiscard]] std::expected<GameEntry, int> open_entry(int root, std::string_view relative,
                                                         bool make_folders);

  // What stands under `name`, or under the same name in another case, in
  // the open folder `folder` (a handle of the calls above), not followed.
  // Error: errno, also when the folder's names cannot be read.
  struct Found {
    std::string name;  // on disk; where nothing stands, `name` as asked
    EntryMetadata metadata;
  };
  [[nodiscard]] std::expected<Found, int> find(int folder, std::string_view name);

  // An entry of the open folder `folder` now has the spelling `name`: a
  // folder made there, or an entry renamed to the wanted case.
  void spelled(int folder, std::string_view name);

 private:
  // A folder by its identity: one that two paths reach (the same name in
  // two cases on a file system that folds them) is read once, and one of
  // two folders that an older launcher made beside each other for one name
  // never answers for the other.
  struct FolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FolderId&) const = default;
  };
  struct FolderIdHash {
    std::size_t operator()(const FolderId& id) const noexcept;
  };
  // Folded name to the name on disk, for one folder.
  using Spellings = std::unordered_map<std::string, std::string>;

  [[nodiscard]] std::expected<std::string, int> spelling_on_disk(int folder, std::string_view name);

  std::mutex mutex_;
  std::unordered_map<FolderId, Spellings, FolderIdHash> read_;
};

// Renames `found`, an entry of the open folder `folder`, to the wanted
// spelling `name` when it stands under another case, unless something has
// taken that name meanwhile. A refusal leaves it as it is: it is still the
// one entry of the name.
void take_the_wanted_spelling(GameFolderNames& names, int folder, std::string_view found,
                              std::string_view name);

}  // namespace launcher::inline sync
