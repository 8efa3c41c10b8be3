#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace files_manifest {

// The first of `paths`, in ascending byte order, that lies inside another of
// them: it begins with that other path followed by "/". None when no path
// does. Its cost follows the total length of the paths (and the sort), not
// their depth: no prefix of a path is copied, hashed or looked up, so a path
// of a million components costs what its bytes cost. Paths already in
// `folder_order` are not sorted again.
std::optional<std::string_view> first_path_inside_another(std::span<const std::string_view> paths);

// The order in which whatever lies inside a path directly follows it: byte
// order, but with "/" before every other byte.
bool folder_order(std::string_view a, std::string_view b);

}  // namespace files_manifest
