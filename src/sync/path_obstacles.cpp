/*
 * Clears a wanted file's path of leftovers from earlier installs. find_obstacle walks the path's
 * folders to the first entry that is not a folder, or to a folder standing at the file's own
 * place. RemovalPlan then gathers every file and folder inside that obstacle, accepting it only
 * when each file is a recorded, unwanted, unchanged install. remove_planned deletes the files
 * first, then the folders deepest first, dropping each file from the inventory. Nothing is removed
 * unless the whole obstacle qualifies.
 */
#include "sync/path_obstacles.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ranges>
#include <string>
#include <vector>

#include "files_manifest/client_relative_path.hpp"
#include "platform/folder_handle.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "sync/file_operations.hpp"
#include "sync/game_folder_names.hpp"
#include "sync/game_paths.hpp"
#include "sync/local_file_hash.hpp"

namespace launcher::inline sync {
namespace {

using files_manifest::DesiredFiles;

// The on-disk path of what blocks, and whether it is a folder to be emptied or a single entry.
struct Obstacle {
  std::string relative;
  bool folder = false;
};

// Paths use '/' and never start with one: joined("", "a") is "a", and joined("a", "b") is "a/b".
std::string joined(const std::string& folder, const std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

// The first entry on the way to `relative` that is not a folder, or
// `relative` itself when a folder stands there, named as on disk. None: the
// way is free (or ends at a missing folder). Error: errno, ELOOP for a link.
std::expected<std::optional<Obstacle>, int> find_obstacle(const int root, GameFolderNames& names,
                                                          const std::string_view relative) {
  // Each folder on the way is opened from the one before it, by the name found on disk, so
  // `current` holds only the deepest folder reached.
  LAUNCHER_ASSIGN_OR_RETURN(auto current, platform::open_folder_beneath(root, ""));
  std::string walked;
  const auto [parent, file_name] = split_game_path(relative);
  for (const auto piece : std::views::split(parent, '/')) {
    // A file at the top of the game folder has no folders to walk.
    if (parent.empty()) break;
    const std::string_view name(piece.begin(), piece.end());
    LAUNCHER_ASSIGN_OR_RETURN(const auto found, names.find(current.get(), name));
    walked = joined(walked, found.name);
    switch (found.metadata.kind) {
      case EntryMetadata::Kind::missing:
        return std::nullopt;
      case EntryMetadata::Kind::link:
        return std::unexpected(ELOOP);
      case EntryMetadata::Kind::folder:
        break;
      // Any other kind, such as a plain file, blocks the way at the folders walked so far.
      default:
        return Obstacle{.relative = walked, .folder = false};
    }
    LAUNCHER_ASSIGN_OR_RETURN(current, platform::open_folder_beneath(current.get(), found.name));
  }
  LAUNCHER_ASSIGN_OR_RETURN(const auto found, names.find(current.get(), file_name));
  if (found.metadata.kind == EntryMetadata::Kind::link) return std::unexpected(ELOOP);
  // A file, or nothing, at the file's own place blocks nothing here.
  if (found.metadata.kind != EntryMetadata::Kind::folder) return std::nullopt;
  return Obstacle{.relative = joined(walked, found.name), .folder = true};
}

// What may be removed, in the order it must go: files first, then folders,
// the deepest first.
struct Removal {
  std::vector<std::string> files;    // relative paths, each an inventory key's own path
  std::vector<std::string> folders;  // relative paths, each before the folders inside it
};

class RemovalPlan {
 public:
  // Collects what an obstacle holds into removal_, refusing as soon as one entry is not provably
  // the launcher's. It keeps references, so the names, desired set, inventory and token must
  // outlive it.
  RemovalPlan(const int root, GameFolderNames& names, const DesiredFiles& desired,
              const InstalledState& inventory, const runtime::CancellationToken& token)
      : root_(root), names_(names), desired_(desired), inventory_(inventory), token_(token) {}

  // False: something in the obstacle is not the launcher's to remove.
  SyncResult<bool> add(const Obstacle& obstacle) {
    if (!obstacle.folder) return add_file(obstacle.relative);
    // Folders are walked depth-first with an explicit stack. Each is listed before anything inside
    // it, and remove_planned reverses that order to delete inner folders first.
    std::vector<std::string> pending{obstacle.relative};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      removal_.folders.push_back(folder);
      LAUNCHER_ASSIGN_OR_RETURN(const auto names, list(folder));
      for (const std::string& name : names) {
        const std::string relative = joined(folder, name);
        const auto entry = names_.open_entry(root_, relative, false);
        if (!entry) return false;  // a link in there, or a race: not ours to judge
        if (entry->metadata.kind == EntryMetadata::Kind::folder) {
          pending.push_back(relative);
          continue;
        }
        const auto ours = add_file(relative);
        // An error or a refusal stops the walk at once. The caller then removes nothing, so a
        // partly gathered plan is never acted on.
        if (!ours || !*ours) return ours;
      }
    }
    return true;
  }

  const Removal& removal() const { return removal_; }

 private:
  // A file qualifies only if the desired set no longer wants its lower-cased key and the inventory
  // holds that key. Its recorded path must also normalise to the same key, and the entry must be a
  // regular file. For example, a recorded "Data/X.bin" and "data/x.bin" on disk share the key
  // "data/x.bin".
  SyncResult<bool> add_file(const std::string& relative) {
    const std::string key = ascii_lowercase(relative);
    if (desired_.contains(key)) return false;
    const auto recorded = inventory_.files.find(key);
    if (recorded == inventory_.files.end()) return false;
    // The entry must name this very file, in whatever case.
    const auto path = files_manifest::check_client_relative_path(recorded->second.path);
    if (!path || ascii_lowercase(*path) != key) return false;
    const auto entry = names_.open_entry(root_, relative, false);
    if (!entry || entry->metadata.kind != EntryMetadata::Kind::file) return false;
    const auto unchanged =
        hash_local_file_at(entry->folder.get(), entry->name, recorded->second.hash, token_);
    // A hash error is passed on; a hash that differs from the record refuses the whole obstacle.
    if (!unchanged || !*unchanged) return unchanged;
    removal_.files.push_back(relative);
    return true;
  }

  // The names in a folder of the game. Error: the operating system's text.
  SyncResult<std::vector<std::string>> list(const std::string& relative) const {
    // Both opening and listing failures become the operating system's text.
    const auto handle = platform::open_folder_beneath(root_, relative);
    if (!handle) return sync_error_message(os_error_text(handle.error()));
    auto names = platform::folder_entry_names(handle->get());
    if (!names) return sync_error_message(os_error_text(names.error()));
    return std::move(*names);
  }

  const int root_;
  GameFolderNames& names_;
  const DesiredFiles& desired_;
  const InstalledState& inventory_;
  const runtime::CancellationToken& token_;
  Removal removal_;
};

// Every entry is opened again by name before it is removed, so a failure stops partway: files
// already deleted have left the inventory, and the rest stay in it.
SyncResult<> remove_planned(const int root, GameFolderNames& names, const Removal& removal,
                            InstalledState& inventory) {
  for (const std::string& relative : removal.files) {
    const auto entry = names.open_entry(root, relative, false);
    if (!entry) return sync_error_message(os_error_text(entry.error()));
    if (auto removed = remove_entry(entry->folder.get(), entry->name); !removed) {
      return sync_error_message(removed.error());
    }
    // The entry goes only after its file is gone.
    inventory.files.erase(ascii_lowercase(relative));
  }
  // Reversed so that each folder is removed after the folders inside it; AT_REMOVEDIR fails on a
  // folder that is not empty.
  for (const std::string& relative : removal.folders | std::views::reverse) {
    const auto entry = names.open_entry(root, relative, false);
    if (!entry) return sync_error_message(os_error_text(entry.error()));
    if (::unlinkat(entry->folder.get(), entry->name.c_str(), AT_REMOVEDIR) != 0) {
      return sync_error_message(last_os_error_text());
    }
  }
  return {};
}

}  // namespace

// A link on the way gets the path rules' refusal text; any other inspection error is reported
// against the destination.
SyncResult<> clear_the_way(const int root, GameFolderNames& names, const std::string_view relative,
                           const std::string_view destination, const DesiredFiles& desired,
                           InstalledState& inventory, const runtime::CancellationToken& token) {
  const auto obstacle = find_obstacle(root, names, relative);
  if (!obstacle) {
    if (obstacle.error() == ELOOP) return sync_error_message(link_refusal_text(destination));
    return sync_error_message(
        fmt::format("Cannot inspect {}: {}", destination, os_error_text(obstacle.error())));
  }
  if (!*obstacle) return {};
  RemovalPlan plan(root, names, desired, inventory, token);
  LAUNCHER_ASSIGN_OR_RETURN(const bool ours, plan.add(**obstacle));
  // The message names the obstacle by its on-disk path rather than the wanted destination, so the
  // player knows what to move.
  if (!ours) {
    return sync_error_message(fmt::format(
        "Cannot install {}: {} is in the way. Move it out of the game folder and retry.",
        destination, (*obstacle)->relative));
  }
  return remove_planned(root, names, plan.removal(), inventory);
}

}  // namespace launcher::inline sync
