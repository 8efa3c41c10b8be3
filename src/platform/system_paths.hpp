#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace launcher::platform {

// The per-user folder for application data: $XDG_DATA_HOME when it is an
// absolute path, otherwise ~/.local/share.
std::expected<std::filesystem::path, std::string> user_data_dir();

// The path of the running executable, when the system can tell it.
std::optional<std::filesystem::path> current_executable_path();

}  // namespace launcher::platform
