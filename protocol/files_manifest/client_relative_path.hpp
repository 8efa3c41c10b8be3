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
[[nodiscard]] std::expected<std::string, std::string> check_client_relative_path(
    std::string_view text);

// Whether `text` is already in checked form, without a copy: true exactly
// when `check_client_relative_path` accepts it and returns it unchanged (it
// holds no backslash). The passes over a whole manifest ask this of every
// path and make a copy, or the refusal's text, only for the others.
bool is_checked_client_path(std::string_view text);

}  // namespace files_manifest
