#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace launcher::inline support {

// Replaces the file at `target` with `bytes` so that readers (and a restart
// after a crash or a full disk) see either the old content or the new, never
// a part: the bytes go to a temporary file beside the target, reach the disk,
// and the temporary file is renamed over the target. On failure the target is
// untouched, the temporary file is removed, and the result is the operating
// system's error text.
[[nodiscard]] std::expected<void, std::string> replace_file_contents(
    const std::filesystem::path& target, std::string_view bytes);

}  // namespace launcher::inline support
