#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace files_manifest {

// The first of `paths`, in ascending byte order, that lies inside another of
// them: it begins with that other path followed by "/". None when no path
// does. Its cost follows the total length of the paths (and the sort), not
// their depth: no prefix of a path is copied, hashed or looked up, so a path
// of a million components costs what its bytes cost.
std::optional<std::string_view> first_path_inside_another(
    const std::vector<std::string_view>& paths);

}  // namespace files_manifest
