#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace launcher {

// The whole content of a file, or the operating system's error text (a
// folder, a missing file and a failed read are all errors, never exceptions).
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace launcher
