#include "sync/game_paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ranges>

#include "files_manifest/client_relative_path.hpp"
#include "platform/folder_handle.hpp"
#include "support/os_error.hpp"
#include "support/try.hpp"

namespace launcher::inline sync {

std::filesystem::path lexical_normalize(const std::filesystem::path& path) {
  std::filesystem::path result = path.root_path();
  std::size_t names = 0;  // appended beyond the root
  for (const auto& component : path.relative_path()) {
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (names > 0) {
        result = result.parent_path();
        --names;
      }
      continue;
    }
    result /= component;
    ++names;
  }
  return result;
}

std::expected<std::filesystem::path, std::string> resolve_game_path(
    const std::filesystem::path& game_folder, std::string_view relative_path) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto normalised,
                            files_manifest::check_client_relative_path(relative_path));

  std::filesystem::path joined = game_folder;
  for (const auto piece : std::views::split(std::string_view(normalised), '/')) {
    const std::string_view name(piece.begin(), piece.end());
    joined /= name;
    struct stat entry {};
    int error = ::lstat(joined.c_str(), &entry) == 0 ? 0 : errno;
    // A name missing as written may stand there in another case, which is
    // the same name to the game.
    if (error == ENOENT) {
      if (const auto other = platform::name_in_other_case(joined.parent_path(), name)) {
        joined.replace_filename(*other);
        error = ::lstat(joined.c_str(), &entry) == 0 ? 0 : errno;
      }
    }
    if (error != 0) {
      // Not found: the entry is missing, or a folder on its way is (a file
      // stands where the folder would be), as the Windows build reports it.
      if (error == ENOENT || error == ENOTDIR) continue;
      return std::unexpected(
          fmt::format("Cannot inspect {}: {}", relative_path, os_error_text(error)));
    }
    if (S_ISLNK(entry.st_mode)) {
      return std::unexpected(link_refusal_text(relative_path));
    }
  }

  const auto folder = lexical_normalize(game_folder);
  const auto result = lexical_normalize(joined);
  const auto [folder_end, unused] = std::ranges::mismatch(folder, result);
  if (folder_end != folder.end()) {
    return std::unexpected(fmt::format("Manifest path escapes the game folder: {}", relative_path));
  }
  return joined;
}

std::string link_refusal_text(const std::string_view relative_path) {
  return fmt::format("Game path contains a symlink or junction: {}", relative_path);
}

}  // namespace launcher::inline sync
