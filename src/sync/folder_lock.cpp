#include "sync/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "support/file_lock.hpp"
#include "support/os_error.hpp"
#include "sync/inventory.hpp"

namespace launcher::inline sync {
namespace {

// Between tries while another launcher holds the folder: short enough that
// the next job starts soon after the other ends.
constexpr auto kLockRetryPause = std::chrono::milliseconds(50);

enum class Attempt { taken, busy, failed };

Attempt try_lock(const int fd) {
  const int error = flock_retrying(fd, LOCK_EX | LOCK_NB);
  if (error == 0) return Attempt::taken;
  return error == EWOULDBLOCK ? Attempt::busy : Attempt::failed;
}

}  // namespace

std::filesystem::path folder_lock_path(const std::filesystem::path& app_data_dir,
                                       const std::filesystem::path& canonical_game_folder) {
  // In a folder of their own beside the inventories, so that the inventory
  // folder keeps holding inventories only.
  const auto inventory = inventory_path(app_data_dir, canonical_game_folder);
  return inventory.parent_path() / "locks" / inventory.filename().replace_extension(".lock");
}

SyncResult<FolderLock> lock_game_folder(const std::filesystem::path& app_data_dir,
                                        const std::filesystem::path& canonical_game_folder,
                                        const runtime::CancellationToken& token,
                                        const std::function<void()>& on_wait) {
  const auto path = folder_lock_path(app_data_dir, canonical_game_folder);
  std::error_code made;
  std::filesystem::create_directories(path.parent_path(), made);
  if (made) return sync_error_message(os_error_text(made));
  // The file stays when the job ends: deleting it would let a launcher that
  // opened it just before lock a file that no longer has the name the next
  // one opens.
  FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.valid()) return sync_error_message(last_os_error_text());

  bool waited = false;
  for (;;) {
    if (token.is_cancelled()) return sync_cancelled();
    switch (try_lock(file.get())) {
      case Attempt::taken:
        return FolderLock(std::move(file), waited);
      case Attempt::failed:
        return sync_error_message(last_os_error_text());
      case Attempt::busy:
        break;
    }
    if (!waited) {
      waited = true;
      on_wait();
    }
    if (!runtime::sleep_unless_cancelled(kLockRetryPause, token)) return sync_cancelled();
  }
}

SyncResult<FolderLock> hold_game_folder(LauncherContext& context, const std::filesystem::path& root,
                                        const runtime::CancellationToken& token) {
  auto held = lock_game_folder(context.app_data_dir, root, token, [&] {
    update_state(context, [](LauncherState& state) {
      state.status = "Waiting for another launcher to finish with this game folder...";
    });
  });
  if (held && held->waited()) {
    update_state(context, [](LauncherState& state) { state.status = "Fetching files.xml..."; });
  }
  return held;
}

}  // namespace launcher::inline sync
