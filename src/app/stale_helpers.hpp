#pragma once

#include <filesystem>
#include <optional>

namespace launcher::inline app {

// Deletes the helper copies that earlier launcher updates left directly in
// `app_data_dir` (is_update_helper_copy_name). A folder that cannot be
// listed and copies that cannot be deleted (a helper still running) are left
// alone without a word.
void remove_stale_update_helpers(const std::filesystem::path& app_data_dir);

// What interrupted launcher updates leave, removed at start: the helper
// copies above; the job files and markers in `app_data_dir` of launchers that
// no longer run and whose helper has ended too; and the staged downloads
// beside `executable` of launchers that no longer run, unless an update of
// that folder is under way. Only regular files of exactly those names go,
// links not followed; every failure is silent.
void remove_stale_update_files(const std::filesystem::path& app_data_dir,
                               const std::optional<std::filesystem::path>& executable);

}  // namespace launcher::inline app
