#include "app/stale_helpers.hpp"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "self_update/update_folder_lock.hpp"
#include "self_update/update_job.hpp"
#include "support/text.hpp"
#include "sync/temporary_sweep.hpp"

namespace launcher::inline app {

void remove_stale_update_helpers(const std::filesystem::path& app_data_dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(app_data_dir, error);
  if (error) return;
  // Stepped by hand: an entry that cannot be read ends nothing but itself.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = entries->path();
    // Helper copies are files; a folder of that name is not one of them.
    if (is_update_helper_copy_name(path_to_text(path.filename()))) ::unlink(path.c_str());
  }
}

void remove_stale_update_files(const std::filesystem::path& app_data_dir,
                               const std::optional<std::filesystem::path>& executable) {
  remove_stale_update_helpers(app_data_dir);
  remove_left_over_files(app_data_dir, [&](const std::string_view name) {
    const auto launcher = update_job_file_owner(name);
    if (!launcher || !process_is_gone(*launcher)) return false;
    return !update_job_in_use(
        update_files(app_data_dir, static_cast<std::uint32_t>(*launcher)).job_file);
  });
  if (!executable || !executable->has_parent_path()) return;
  // A helper replacing the launcher outlives the launcher that staged its
  // file, and holds the folder's update lock until it ends.
  const std::filesystem::path folder = executable->parent_path();
  if (update_folder_in_use(folder)) return;
  remove_left_over_files(folder, [&](const std::string_view name) {
    const auto launcher = staged_file_owner(*executable, name);
    return launcher && process_is_gone(*launcher);
  });
}

}  // namespace launcher::inline app
