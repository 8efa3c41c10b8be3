#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "sync/sync_error.hpp"

namespace launcher {

// The folder and all missing ones above it. Error: the operating system's text.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);

// Error: the operating system's text.
std::expected<void, std::string> remove_file(const std::filesystem::path& file);

// Runs one file operation on the blocking pool and waits for it; a task that
// cannot finish is "background task failed".
SyncResult<> run_file_operation(std::function<std::expected<void, std::string>()> operation);

}  // namespace launcher
