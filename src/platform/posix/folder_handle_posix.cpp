#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <utility>

#include "platform/folder_handle.hpp"
#include "support/text.hpp"

namespace launcher::inline platform {
namespace {

// Only a handle for the *at calls: it needs no read permission on the folder,
// just as a path through it would not.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::expected<FileDescriptor, int> reopen(const int folder) {
  FileDescriptor opened(::openat(folder, ".", kFolderFlags));
  if (!opened.valid()) return std::unexpected(errno);
  return opened;
}

// The whole path in one call, where the kernel has openat2. Nothing when the
// call itself is not available (an older kernel, a sandbox that filters it)
// or could not finish (a rename raced it): the walk below then decides.
std::optional<std::expected<FileDescriptor, int>> open_in_one_call(const int folder,
                                                                   const std::string& relative) {
  open_how how{};
  // Without O_NOFOLLOW: with it a final link would be opened as itself and
  // refused as "not a folder"; RESOLVE_NO_SYMLINKS refuses it as a link.
  how.flags = static_cast<std::uint64_t>(kFolderFlags & ~O_NOFOLLOW);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
  if (fd >= 0) return FileDescriptor(static_cast<int>(fd));
  const int error = errno;
  if (error == ENOSYS || error == EPERM || error == EINVAL || error == E2BIG || error == EAGAIN ||
      error == EXDEV) {
    return std::nullopt;
  }
  return std::unexpected(error);
}

// One component below `folder`. A link and a file both refuse O_DIRECTORY
// with ENOTDIR; the entry itself tells them apart for the caller.
std::expected<FileDescriptor, int> open_component(const int folder, const std::string& name,
                                                  const bool make_missing) {
  for (;;) {
    FileDescriptor opened(::openat(folder, name.c_str(), kFolderFlags));
    if (opened.valid()) return opened;
    const int error = errno;
    if (error == ENOENT && make_missing) {
      if (::mkdirat(folder, name.c_str(), 0777) == 0 || errno == EEXIST) continue;
      return std::unexpected(errno);
    }
    if (error == ENOTDIR || error == ELOOP) {
      struct stat entry {};
      if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(entry.st_mode)) {
        return std::unexpected(ELOOP);
      }
      return std::unexpected(ENOTDIR);
    }
    return std::unexpected(error);
  }
}

// Plain names only: "." and ".." would step beside the way the path shows.
bool plain_names(const std::string_view relative) {
  for (const auto piece : std::views::split(relative, '/')) {
    const std::string_view name(piece.begin(), piece.end());
    if (name.empty() || name == "." || name == "..") return false;
  }
  return true;
}

std::expected<FileDescriptor, int> walk(const int folder, const std::string_view relative,
                                        const bool make_missing) {
  auto current = reopen(folder);
  for (const auto piece : std::views::split(relative, '/')) {
    if (!current) return current;
    current = open_component(current->get(), std::string(piece.begin(), piece.end()), make_missing);
  }
  return current;
}

}  // namespace

std::expected<FileDescriptor, int> open_folder_beneath(const int folder,
                                                       const std::string_view relative) {
  if (relative.empty()) return reopen(folder);
  if (!plain_names(relative)) return std::unexpected(EINVAL);
  if (auto opened = open_in_one_call(folder, std::string(relative))) return std::move(*opened);
  return walk(folder, relative, false);
}

std::expected<FileDescriptor, int> make_folders_beneath(const int folder,
                                                        const std::string_view relative) {
  if (relative.empty()) return reopen(folder);
  if (!plain_names(relative)) return std::unexpected(EINVAL);
  // Most folders exist already: one call finds them.
  if (auto opened = open_in_one_call(folder, std::string(relative));
      opened && (*opened || opened->error() != ENOENT)) {
    return std::move(*opened);
  }
  return walk(folder, relative, true);
}

std::expected<FileDescriptor, int> open_folder(const std::filesystem::path& path) {
  FileDescriptor opened(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!opened.valid()) return std::unexpected(errno);
  return opened;
}

std::expected<std::vector<std::string>, int> folder_entry_names(const int folder) {
  // A handle made for the *at calls cannot be read: the folder is opened
  // again, for reading, through it.
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable < 0) return std::unexpected(errno);
  DIR* const directory = ::fdopendir(readable);
  if (directory == nullptr) {
    const int error = errno;
    ::close(readable);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  int error = 0;
  for (;;) {
    errno = 0;  // the end and a failure both give no entry
    const dirent* const item = ::readdir(directory);
    if (item == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name = item->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(directory);
  if (error != 0) return std::unexpected(error);
  return names;
}

std::optional<std::string> name_in_other_case(const std::filesystem::path& parent,
                                              const std::string_view name) {
  const auto folder = open_folder(parent);
  if (!folder) return std::nullopt;
  const auto names = folder_entry_names(folder->get());
  if (!names) return std::nullopt;
  return same_name_but_for_case(*names, name);
}

std::expected<void, int> sync_file_system(const int folder) {
  if (::syncfs(folder) != 0) return std::unexpected(errno);
  return {};
}

}  // namespace launcher::inline platform
