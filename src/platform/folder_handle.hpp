#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/file_descriptor.hpp"

namespace launcher::inline platform {

// Folders reached from an open folder along a "/"-separated relative path
// ("" is the folder itself), never through a symbolic link, the last
// component included, and never above it. The result is a handle for the
// *at calls to work relative to (it is not itself read or synced), so that
// nothing found on the way is looked up by name again. Errors are errno
// values: ELOOP when a component
// is a symbolic link, ENOTDIR when one is not a folder, ENOENT when one is
// missing, and whatever else the system reports.
[[nodiscard]] std::expected<FileDescriptor, int> open_folder_beneath(int folder,
                                                                     std::string_view relative);

// The same, making the missing folders on the way (mode 0777 less the
// creation mask, as any program's new folders).
[[nodiscard]] std::expected<FileDescriptor, int> make_folders_beneath(int folder,
                                                                      std::string_view relative);

// An existing folder opened by its path, links followed: the anchor that the
// calls above start from. Error: errno.
[[nodiscard]] std::expected<FileDescriptor, int> open_folder(const std::filesystem::path& path);

// The names of the entries of an open folder (a handle of the calls above
// will do), "." and ".." left out. Error: errno.
[[nodiscard]] std::expected<std::vector<std::string>, int> folder_entry_names(int folder);

// The name under which the folder at `parent` holds `name` in another case
// of its ASCII letters, as Windows would find it (same_name_but_for_case);
// none when it holds none or cannot be read.
std::optional<std::string> name_in_other_case(const std::filesystem::path& parent,
                                              std::string_view name);

// Writes whatever the cache holds for the file system of the open folder to
// its device. Error: errno.
[[nodiscard]] std::expected<void, int> sync_file_system(int folder);

}  // namespace launcher::inline platform
