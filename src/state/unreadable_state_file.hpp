#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "state/persisted_state.hpp"

namespace launcher::inline state {

inline constexpr std::string_view kUnreadableStateFileName = "launcher-state.unreadable.json";

// The stored choices in `app_data_dir` as start-up takes them: those of
// `read_persisted_state`, or nothing. A launcher-state.json (a file, or a
// link as it is) that is there but gives none is first renamed to
// launcher-state.unreadable.json beside it, replacing an older one: the
// launcher writes a new state file next, and the player's bytes must not go
// with the old one. Nothing is reported, whether the rename works or not.
std::optional<PersistedState> read_or_set_aside_persisted_state(
    const std::filesystem::path& app_data_dir);

}  // namespace launcher::inline state
