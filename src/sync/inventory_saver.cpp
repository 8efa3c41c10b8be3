/*
 * Decides when the installed-file inventory is rewritten, and rewrites it. vouched and forgot
 * count changed entries, and due weighs that count against the list's size and the time since the
 * last save. begin takes the pending work and clears the counters; write or save carries it out;
 * ended puts the work back when the save failed. A save that vouches for new entries first syncs
 * the game folder's file system.
 */
#include "sync/inventory_saver.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "runtime/blocking_pool.hpp"
#include "support/os_error.hpp"
#include "support/try.hpp"

namespace launcher::inline sync {

InventorySaver::InventorySaver(Options options, const bool stored)
    : options_(std::move(options)), stored_(stored), last_save_(options_.now()) {}

void InventorySaver::vouched(const std::size_t entries) {
  changes_ += entries;
  vouched_anew_ = vouched_anew_ || entries > 0;
}

void InventorySaver::forgot(const std::size_t entries) {
  changes_ += entries;
}

bool InventorySaver::due(const std::size_t entries) const {
  if (changes_ == 0) return false;
  // Rounded up: a list of a few entries still waits for one change in four.
  const std::size_t needed =
      std::max<std::size_t>(1, (entries + kInventoryChangeShare - 1) / kInventoryChangeShare);
  // With 10 entries, (10 + 3) / 4 = 3 changes are needed. An empty list still needs one.
  return changes_ >= needed && options_.now() - last_save_ >= kInventorySaveInterval;
}

InventorySaver::Save InventorySaver::begin() {
  const Save save{.make_durable = vouched_anew_, .changes = changes_};
  vouched_anew_ = false;
  changes_ = 0;
  // This is set before the write succeeds; ended clears it again if the save failed.
  stored_ = true;
  return save;
}

std::expected<void, std::string> InventorySaver::make_durable(const Save& save) const {
  if (!save.make_durable) return {};
  if (const auto durable = options_.make_durable(options_.game_folder); !durable) {
    return std::unexpected(os_error_text(durable.error()));
  }
  return {};
}

std::expected<void, std::string> InventorySaver::write(const Save& save,
                                                       const std::string& text) const {
  // The text was taken before this sync, so every file it vouches for is in
  // place already and the sync covers its bytes.
  LAUNCHER_TRY(make_durable(save));
  return write_inventory_text(options_.app_data_dir, options_.root, text);
}

void InventorySaver::ended(const Save& save, const bool saved) {
  // This is stamped even on failure, so a failed save also waits out the interval before the next
  // try.
  last_save_ = options_.now();
  if (saved) return;
  // The counts are added to changes made while the save ran, so nothing is lost.
  changes_ += save.changes;
  vouched_anew_ = vouched_anew_ || save.make_durable;
  stored_ = false;
}

std::expected<void, std::string> InventorySaver::save(const InstalledState& inventory) {
  if (!unsaved()) return {};
  const Save started = begin();
  auto saved = [&]() -> std::expected<void, std::string> {
    try {
      const std::string text = inventory_text(inventory);
      // The text is taken before the sync, so the sync covers every file that text vouches for.
      if (started.make_durable) {
        LAUNCHER_TRY(runtime::spawn_blocking([&] { return make_durable(started); }).wait_result());
      }
      return write_inventory_text(options_.app_data_dir, options_.root, text);
    } catch (const std::exception& error) {
      // Exceptions from building the text or from the pool become the error text.
      return std::unexpected(error.what());
    }
  }();
  ended(started, saved.has_value());
  return saved;
}

}  // namespace launcher::inline sync
