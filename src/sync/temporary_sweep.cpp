/*
 * Deletes temporary files left behind by launcher processes that have ended. It covers download
 * temporaries anywhere under the game folder, and atomic-write temporaries next to the inventory
 * and next to the persisted state. Each name carries the id of the process that wrote it, and a
 * file is removed only when that process no longer exists and the entry is a regular file.
 * next_download_temporary_names builds download names and download_temporary_owner reads the same
 * shape back. The sweeps stop when cancelled and ignore folders they cannot open and unlinks that
 * fail.
 */
#include "sync/temporary_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "state/persisted_state.hpp"
#include "sync/directory_stream.hpp"
#include "sync/inventory.hpp"

namespace launcher::inline sync {
namespace {

// Download temporaries are named prefix, pid, '-', clock, '-', counter, then a suffix, such as
// ".morrowgate-4242-123-0.zst".
constexpr std::string_view kDownloadPrefix = ".morrowgate-";
constexpr std::string_view kPackedSuffix = ".zst";
// Unpacked downloads and replacement temporaries share ".tmp", so replacement_temporary must
// reject download names itself (see the dot check below).
constexpr std::string_view kUnpackedSuffix = ".tmp";
constexpr std::string_view kReplacementSuffix = ".tmp";

// Keeps two names from one process distinct even when the clock reads the same nanosecond for
// both.
std::atomic<std::uint64_t> temporary_name_counter{0};

bool all_digits(const std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](const char c) { return c >= '0' && c <= '9'; });
}

// The folder `name` inside the folder `parent`, as long as it is a folder and
// not a link to one.
DirectoryStream open_folder(const int parent, const char* name, const int extra_flags) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  if (fd < 0) return nullptr;
  DirectoryStream directory(::fdopendir(fd));
  // The stream only owns the descriptor once fdopendir succeeds, so a failed call must close it
  // here or it leaks.
  if (!directory) ::close(fd);
  return directory;
}

// A regular file of `folder`: the entry's type when the file system gives it,
// otherwise the entry itself, links not followed.
bool is_regular_entry(const int folder, const dirent& entry) {
  // DT_UNKNOWN means the file system gave no type, so fall back to fstatat.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat status {};
  return ::fstatat(folder, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(status.st_mode);
}

bool is_dot_entry(const std::string_view name) {
  return name == "." || name == "..";
}

// Atomic-write temporaries of ended processes in `folder` itself, for the
// targets `is_target` accepts.
void sweep_replacement_temporaries(const std::filesystem::path& folder,
                                   const std::function<bool(std::string_view)>& is_target) {
  remove_left_over_files(folder, [&](const std::string_view name) {
    const auto temporary = replacement_temporary(name);
    return temporary && is_target(temporary->target) && process_is_gone(temporary->owner);
  });
}

}  // namespace

// Only the form the launcher writes: no sign, no leading zero, and never 0,
// which kill() would take for the whole process group.
std::optional<pid_t> parse_process_id(const std::string_view digits) {
  // Rejects "0123" and "0", as well as empty text and any text with a sign.
  if (!all_digits(digits) || digits.front() == '0') return std::nullopt;
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An overflow of long long shows up as an error, and anything above pid_t's range is refused
  // rather than truncated.
  if (error != std::errc() || end != digits.data() + digits.size() ||
      value > std::numeric_limits<pid_t>::max()) {
    return std::nullopt;
  }
  return static_cast<pid_t>(value);
}

void remove_left_over_files(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& is_left_over) {
  const DirectoryStream directory = open_folder(AT_FDCWD, folder.c_str(), 0);
  if (!directory) return;
  const int fd = ::dirfd(directory.get());
  while (const dirent* entry = ::readdir(directory.get())) {
    // The name test runs first, so fstatat is only needed for candidates.
    if (is_left_over(entry->d_name) && is_regular_entry(fd, *entry)) {
      (void)::unlinkat(fd, entry->d_name, 0);
    }
  }
}

DownloadTemporaryNames next_download_temporary_names() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::string stem =
      fmt::format("{}{}-{}-{}", kDownloadPrefix, ::getpid(), nanoseconds < 0 ? 0 : nanoseconds,
                  temporary_name_counter.fetch_add(1));
  return {.packed = stem + std::string(kPackedSuffix),
          .unpacked = stem + std::string(kUnpackedSuffix)};
}

std::optional<pid_t> download_temporary_owner(const std::string_view name) {
  // Equal suffix lengths let a single remove_suffix strip either suffix.
  static_assert(kPackedSuffix.size() == kUnpackedSuffix.size());
  if (!name.starts_with(kDownloadPrefix) ||
      !(name.ends_with(kPackedSuffix) || name.ends_with(kUnpackedSuffix))) {
    return std::nullopt;
  }
  std::string_view id = name.substr(kDownloadPrefix.size());
  id.remove_suffix(kPackedSuffix.size());
  // Example: id "4242-123-0" gives first 4 and second 8; "123" and "0" are digits, so the owner is
  // 4242.
  const auto first = id.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = id.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  if (!all_digits(id.substr(first + 1, second - first - 1)) || !all_digits(id.substr(second + 1))) {
    return std::nullopt;
  }
  return parse_process_id(id.substr(0, first));
}

std::optional<ReplacementTemporary> replacement_temporary(const std::string_view name) {
  if (!name.ends_with(kReplacementSuffix)) return std::nullopt;
  const std::string_view rest = name.substr(0, name.size() - kReplacementSuffix.size());
  const auto dot = rest.rfind('.');
  // dot 0 means an empty target, which is what a ".morrowgate-…-0.tmp" download name gives, so
  // those are never read as replacements.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const auto pid = parse_process_id(rest.substr(dot + 1));
  if (!pid) return std::nullopt;
  return ReplacementTemporary{.target = rest.substr(0, dot), .owner = *pid};
}

bool process_is_gone(const pid_t pid) {
  // Signal 0 only probes. Only ESRCH counts as gone; EPERM means the process exists under another
  // user, and its files are kept.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

void sweep_download_temporaries(const std::filesystem::path& root,
                                const runtime::CancellationToken& token) {
  // Depth first with one open folder per level: each entry is read once, and
  // every folder is opened relative to its parent without following a link,
  // so a folder swapped for a link is not entered.
  std::vector<DirectoryStream> open;
  if (DirectoryStream top = open_folder(AT_FDCWD, root.c_str(), O_NOFOLLOW)) {
    open.push_back(std::move(top));
  }
  while (!open.empty()) {
    // Checked before each entry; returning destroys the vector and closes every open folder.
    if (token.is_cancelled()) return;
    DIR* const directory = open.back().get();
    const dirent* const entry = ::readdir(directory);
    if (entry == nullptr) {
      open.pop_back();
      continue;
    }
    const std::string_view name = entry->d_name;
    if (is_dot_entry(name)) continue;
    const int fd = ::dirfd(directory);
    // An untyped entry is first tried as a folder, and if that open fails it falls through to the
    // file checks.
    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN) {
      if (DirectoryStream inner = open_folder(fd, entry->d_name, O_NOFOLLOW)) {
        open.push_back(std::move(inner));
        continue;
      }
      // A folder that cannot be opened, including one replaced by a link, is skipped, never
      // unlinked.
      if (entry->d_type == DT_DIR) continue;
    }
    const auto owner = download_temporary_owner(name);
    if (!owner || !process_is_gone(*owner) || !is_regular_entry(fd, *entry)) continue;
    (void)::unlinkat(fd, entry->d_name, 0);
  }
}

void sweep_left_over_temporaries(const std::filesystem::path& app_data_dir,
                                 const std::filesystem::path& root,
                                 const runtime::CancellationToken& token) {
  sweep_download_temporaries(root, token);
  // Beside the inventory, only temporaries of ".json" targets are swept.
  sweep_replacement_temporaries(
      inventory_path(app_data_dir, root).parent_path(),
      [](const std::string_view target) { return target.ends_with(".json"); });
  // In the app data folder, only temporaries of the persisted state file are touched.
  sweep_replacement_temporaries(app_data_dir, [](const std::string_view target) {
    return target == kPersistedStateFileName;
  });
}

}  // namespace launcher::inline sync
