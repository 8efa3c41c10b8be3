#include "app/stale_helpers.hpp"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "support/text.hpp"

namespace launcher::inline app {

bool is_stale_update_helper_name(std::string_view name) {
  constexpr std::string_view kPrefix = "launcher-update-helper-";
  constexpr std::string_view kSuffix = ".exe";
  if (name.size() < kPrefix.size() + 1 + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return false;
  }
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void remove_stale_update_helpers(const std::filesystem::path& app_data_dir) {
  std::error_code error;
  std::filesystem::directory_iterator entries(app_data_dir, error);
  if (error) return;
  // Stepped by hand: an entry that cannot be read ends nothing but itself.
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (error) break;
    const std::filesystem::path& path = entries->path();
    // Helper copies are files; a folder of that name is not one of them.
    if (is_stale_update_helper_name(path_to_text(path.filename()))) ::unlink(path.c_str());
  }
}

}  // namespace launcher::inline app
