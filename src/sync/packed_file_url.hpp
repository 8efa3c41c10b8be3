#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace launcher::inline sync {

// Where the packed form of a manifest path is published: the folder that
// holds files.xml (its query and fragment dropped), extended by the path's
// segments, the last with ".zst" appended, each segment percent-encoded.
[[nodiscard]] std::expected<std::string, std::string> packed_file_url(
    std::string_view manifest_url, std::string_view manifest_path);

}  // namespace launcher::inline sync
