#include "state/unreadable_state_file.hpp"

#include <sys/stat.h>

#include <cstdio>

namespace launcher::inline state {
namespace {

// The entry at `path` itself, a link not followed.
std::optional<struct stat> entry_at(const std::filesystem::path& path) {
  struct stat entry {};
  if (::lstat(path.c_str(), &entry) != 0) return std::nullopt;
  return entry;
}

// Whether `path` leads to a file, a link followed.
bool leads_to_file(const std::filesystem::path& path) {
  struct stat target {};
  return ::stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode);
}

bool same_entry(const struct stat& first, const struct stat& second) {
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace

std::optional<PersistedState> read_or_set_aside_persisted_state(
    const std::filesystem::path& app_data_dir) {
  const std::filesystem::path file = app_data_dir / kPersistedStateFileName;
  // Nothing there (or nothing this process may look at): nothing to keep.
  const auto found = entry_at(file);
  if (!found) return std::nullopt;
  // Only a file, or a link to one, can be what a launcher wrote. A folder or
  // a pipe is no stored state, and is left where it stands: reading a pipe
  // would hold up the start until something wrote to it.
  if (!S_ISREG(found->st_mode) && !S_ISLNK(found->st_mode)) return std::nullopt;
  // A link to anything but a file is unreadable without a read, which through
  // a link to a pipe would wait as well.
  if (S_ISREG(found->st_mode) || leads_to_file(file)) {
    if (auto stored = read_persisted_state(app_data_dir)) return stored;
  }
  // A second launcher starting at the same time may have put its own file
  // there since, or set this one aside already: only the entry that was read
  // goes.
  const auto now = entry_at(file);
  if (!now || !same_entry(*found, *now)) return std::nullopt;
  // Failing, it stays where it is, and start-up goes on as without a file.
  (void)std::rename(file.c_str(), (app_data_dir / kUnreadableStateFileName).c_str());
  return std::nullopt;
}

}  // namespace launcher::inline state
