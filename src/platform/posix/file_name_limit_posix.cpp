/*
 * Asks pathconf for the folder's name-length limit, and falls back to NAME_MAX when it fails or
 * reports no limit.
 */
#include <limits.h>
#include <unistd.h>

#include "platform/file_name_limit.hpp"

namespace launcher::inline platform {

std::size_t longest_file_name(const std::filesystem::path& folder) {
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  return limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
}

}  // namespace launcher::inline platform
