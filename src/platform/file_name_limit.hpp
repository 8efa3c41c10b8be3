#pragma once

#include <cstddef>
#include <filesystem>

namespace launcher::inline platform {

// The longest file name, in bytes, that the file system of `folder` takes;
// the usual 255 when it does not say.
std::size_t longest_file_name(const std::filesystem::path& folder);

}  // namespace launcher::inline platform
