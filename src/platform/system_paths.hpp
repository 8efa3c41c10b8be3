#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher::inline platform {

// The per-user folder for application data: $XDG_DATA_HOME when it is an
// absolute path, otherwise ~/.local/share.
[[nodiscard]] std::expected<std::filesystem::path, std::string> user_data_dir();

// The path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> current_executable_path();

// The final path of an existing folder as the file system reports it, links
// resolved. Error: the operating system's text.
[[nodiscard]] std::expected<std::filesystem::path, std::string> canonical_folder_path(
    const std::filesystem::path& folder);

}  // namespace launcher::inline platform
