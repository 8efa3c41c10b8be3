#include "files_manifest/path_nesting.hpp"

#include <algorithm>
#include <vector>

namespace files_manifest {
namespace {

// The rank of a byte in `folder_order`.
int folder_rank(char c) {
  return c == '/' ? -1 : static_cast<unsigned char>(c);
}

bool lies_inside(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path[folder.size()] == '/' && path.starts_with(folder);
}

}  // namespace

bool folder_order(std::string_view a, std::string_view b) {
  const auto [in_a, in_b] = std::ranges::mismatch(a, b);
  if (in_b == b.end()) return false;  // b begins a, or they are equal
  if (in_a == a.end()) return true;   // a begins b
  return folder_rank(*in_a) < folder_rank(*in_b);
}

std::optional<std::string_view> first_path_inside_another(std::span<const std::string_view> paths) {
  // In folder order, everything that begins with "folder/" comes right after
  // "folder" (any text between the two would have to begin with "folder" and
  // then a byte ranked at most "/": that is "/" itself). So a stack of paths,
  // each the folder of the next, holds at any path exactly the paths it lies
  // inside, once those that it does not lie inside are popped. The paths
  // that lie inside another are found in folder order; the first of them in
  // byte order is the answer.
  std::vector<std::string_view> sorted;
  if (!std::ranges::is_sorted(paths, folder_order)) {
    sorted.assign(paths.begin(), paths.end());
    std::ranges::sort(sorted, folder_order);
    paths = sorted;
  }

  std::optional<std::string_view> first;
  std::vector<std::string_view> open;
  for (const std::string_view path : paths) {
    while (!open.empty() && !lies_inside(path, open.back())) open.pop_back();
    if (!open.empty() && (!first || path < *first)) first = path;
    open.push_back(path);
  }
  return first;
}

}  // namespace files_manifest
