#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// The executable's path is one of the game's paths to every user of these.
#include "state/game_executable.hpp"

namespace launcher::inline sync {

// The lexical normal form: "." dropped, ".." takes back the last name (never
// the root or beyond the start), nothing looked up on disk.
std::filesystem::path lexical_normalize(const std::filesystem::path& path);

// The game folder joined with a client-relative path, one component at a
// time. Every existing entry on the way, the last one included, is looked at
// without following it, and a symbolic link anywhere is refused: a link could
// lead a write out of the game folder. Missing entries are fine (the file may
// be about to be made). A name missing as written is taken in the case of an
// entry equal to it but for ASCII case, as Windows finds it. The game folder
// itself is not looked at. Result: the joined path as built, or one sentence.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve_game_path(
    const std::filesystem::path& game_folder, std::string_view relative_path);

// The refusal of a path that leads through a symbolic link, naming the path
// as the caller has it.
std::string link_refusal_text(std::string_view relative_path);

}  // namespace launcher::inline sync
