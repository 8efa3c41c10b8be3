#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/folder_handle.hpp"
#include "sync/inventory.hpp"

namespace launcher::inline sync {

// When the inventory on disk is rewritten while a job changes it: while files
// install, while a check vouches for files or forgets them, and while stale
// files are removed.
//
// A save rewrites the whole file, so its cost is the size of the list. A save
// waits until the entries changed since the last one (added, replaced or
// removed) are at least a quarter of the list as it stands, and at least one;
// the saves of a job then add up to a few times the list's final size (each
// costs at most four times the changes it carries), however long the job
// takes. Saves are also at least kInventorySaveInterval apart, so a fast
// install does not sync the disk for every few files of a small list. The
// work that changes the list saves once more when it ends.
//
// A kill loses at most the changes since the last save, and loses nothing
// that matters: an installed file the inventory does not list yet is present
// at its size, so the next check hashes it once and records it; an entry for
// a stale file already removed names a file that is gone, which the next
// stale step forgets. A save that vouches for files anew first puts their
// bytes on the device (one sync of the game folder's file system), so that a
// power cut cannot leave an entry for a file whose bytes were still in the
// cache; a save that only forgets entries needs no sync.
inline constexpr std::chrono::milliseconds kInventorySaveInterval{250};
inline constexpr std::size_t kInventoryChangeShare = 4;  // a quarter of the list

class InventorySaver {
 public:
  using Clock = std::chrono::steady_clock;
  // Puts the bytes of the files beneath the open game folder on its device.
  // Error: errno.
  using MakeDurable = std::function<std::expected<void, int>(int game_folder)>;

  struct Options {
    std::filesystem::path app_data_dir;
    std::filesystem::path root;  // the canonical game folder
    int game_folder = -1;        // open; what a sync before a save covers
    MakeDurable make_durable = platform::sync_file_system;
    std::function<Clock::time_point()> now = Clock::now;
  };

  // `stored`: the file holds this inventory exactly already, so that nothing
  // needs saving until it changes.
  InventorySaver(Options options, bool stored);

  // Entries added or replaced, which the next save vouches for.
  void vouched(std::size_t entries = 1);
  // Entries removed.
  void forgot(std::size_t entries = 1);

  bool unsaved() const { return changes_ > 0 || !stored_; }
  // Whether a save is due now for a list of `entries` entries.
  bool due(std::size_t entries) const;

  // What one save must do. Taken when it starts: changes made while it runs
  // count towards the next one.
  struct Save {
    bool make_durable = false;
    std::size_t changes = 0;
  };
  Save begin();
  // The save itself, of the text `inventory_text` made of the list after
  // begin(). Touches nothing that changes, so it may run on another thread.
  [[nodiscard]] std::expected<void, std::string> write(const Save& save,
                                                       const std::string& text) const;
  // After write(): a failed save's changes are still to be saved.
  void ended(const Save& save, bool saved);

  // The whole save, when anything is unsaved: the text on this thread, the
  // sync of the disk (which can take long) on the blocking pool.
  [[nodiscard]] std::expected<void, std::string> save(const InstalledState& inventory);

 private:
  // The sync that a save which vouches for entries makes before its text.
  [[nodiscard]] std::expected<void, std::string> make_durable(const Save& save) const;

  Options options_;
  bool stored_;
  bool vouched_anew_ = false;
  std::size_t changes_ = 0;
  Clock::time_point last_save_;
};

}  // namespace launcher::inline sync
