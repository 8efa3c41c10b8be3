#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "support/file_descriptor.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// The folder and all missing ones above it. Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// Runs one file operation on the blocking pool and waits for it; a task that
// cannot finish is "background task failed".
[[nodiscard]] SyncResult<> run_file_operation(
    std::function<std::expected<void, std::string>()> operation);

// The game folder opened by its path: the one place where a link may lead
// (the folder itself may be one). Every later step works beneath this
// descriptor. Error: the operating system's text.
[[nodiscard]] std::expected<FileDescriptor, std::string> open_game_folder(
    const std::filesystem::path& root);

// A normalised client-relative path split at its last "/": the folder part
// ("" at the top) and the name.
std::pair<std::string_view, std::string_view> split_game_path(std::string_view relative);

// What stands under a name in a held folder, as the entry itself (links are
// not followed).
struct EntryMetadata {
  enum class Kind { missing, file, folder, link, other };
  Kind kind = Kind::missing;
  std::uint64_t size = 0;
  mode_t mode = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// An entry of the game folder as the launcher works on it: the folder that
// holds it, reached from the game folder without following any link, and its
// name in there as it stands on disk (GameFolderNames). Reads, creations,
// renames and deletions of the entry go through `folder`, so that nothing
// checked here is looked up by path again.
struct GameEntry {
  FileDescriptor folder;
  std::string name;
  EntryMetadata metadata;
};

// The entry under `name` in an open folder, not followed. Error: errno.
[[nodiscard]] std::expected<EntryMetadata, int> entry_metadata(int folder, const std::string& name);

// Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> remove_entry(int folder, const std::string& name);

}  // namespace launcher::inline sync
