#pragma once

#include <filesystem>
#include <string_view>

namespace launcher::inline app {

// Whether `name` is a helper copy left by an earlier launcher update:
// "launcher-update-helper-", one or more digits, ".exe"; exact case.
bool is_stale_update_helper_name(std::string_view name);

// Deletes those copies directly in `app_data_dir`. A folder that cannot be
// listed and copies that cannot be deleted (a helper still running) are left
// alone without a word.
void remove_stale_update_helpers(const std::filesystem::path& app_data_dir);

}  // namespace launcher::inline app
