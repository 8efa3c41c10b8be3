#include "files_manifest/path_nesting.hpp"

#include <algorithm>
#include <string>

namespace files_manifest {

std::optional<std::string_view> first_path_inside_another(
    const std::vector<std::string_view>& paths) {
  // Each path as a folder, "path/", sorted together with the paths
  // themselves. A folder that begins a path sorts before it, and so does
  // everything in between: each of those begins with the folder as well. So
  // a stack of folders, each beginning the next, holds at any path exactly
  // the folders that begin it, once those that do not are popped.
  std::vector<std::string> folders;
  folders.reserve(paths.size());
  for (const std::string_view path : paths) folders.push_back(std::string(path) + '/');

  struct Entry {
    std::string_view text;
    bool folder = false;
  };
  std::vector<Entry> entries;
  entries.reserve(2 * paths.size());
  for (const std::string_view path : paths) entries.push_back({path, false});
  for (const std::string& folder : folders) entries.push_back({folder, true});
  std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
    const int order = a.text.compare(b.text);
    return order != 0 ? order < 0 : a.folder && !b.folder;
  });

  std::vector<std::string_view> open;
  for (const Entry& entry : entries) {
    while (!open.empty() && !entry.text.starts_with(open.back())) open.pop_back();
    if (entry.folder) {
      open.push_back(entry.text);
    } else if (!open.empty()) {
      return entry.text;
    }
  }
  return std::nullopt;
}

}  // namespace files_manifest
