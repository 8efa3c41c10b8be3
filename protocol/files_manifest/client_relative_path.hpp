#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace files_manifest {

// The rules every path taken from files.xml (and the game executable's path)
// must meet before it is joined into the game folder: components separated by
// "/", none empty, "." or "..", none ending in a dot or a space, no control
// characters and none of < > : " | ? *. Backslashes count as "/".
// Result: the text with every backslash turned into "/", or
// "Invalid client-relative path: {}" quoting that text.
std::expected<std::string, std::string> check_client_relative_path(std::string_view text);

}  // namespace files_manifest
