#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/file_descriptor.hpp"

namespace launcher::inline platform {

// Files the launcher makes for itself outside the game folder (markers, job
// files, copies of itself), created new under their name: whatever stands
// there is removed first, and a link that appears there in the meantime is
// neither followed nor written through. A folder of that name stays and
// fails the creation. Opened for writing. Error: the operating system's text.
[[nodiscard]] std::expected<FileDescriptor, std::string> create_fresh_file(
    const std::filesystem::path& path, mode_t mode);

// The same, holding `bytes` (mode 0644 less the creation mask).
[[nodiscard]] std::expected<void, std::string> write_fresh_file(const std::filesystem::path& path,
                                                                std::string_view bytes);

// Whether a regular file stands at `path` itself; a link to one does not count.
bool is_regular_entry(const std::filesystem::path& path);

// Whether anything at all, a dangling link included, has the name `path`.
bool entry_exists(const std::filesystem::path& path);

}  // namespace launcher::inline platform
