#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "state/launcher_state.hpp"

namespace launcher::inline state {

inline constexpr std::string_view kPersistedStateFileName = "launcher-state.json";

// The player's stored choices, as read from launcher-state.json.
struct PersistedState {
  std::optional<std::string> selected_realm;
  std::optional<std::string> install_dir;
  ModificationSelections modification_selections;
  bool operator==(const PersistedState&) const = default;
};

// Whether two folder paths that differ only in letter case name one folder.
enum class FolderCase { ignored, significant };

// Windows file systems ignore case; the usual Linux ones do not, so folding
// there would give two different folders one key (and one inventory).
#ifdef _WIN32
inline constexpr FolderCase kPlatformFolderCase = FolderCase::ignored;
#else
inline constexpr FolderCase kPlatformFolderCase = FolderCase::significant;
#endif

// The key of a game folder in the stored selections and in the name of its
// inventory: the path as text, with ASCII capitals lower-cased where the file
// system ignores case. Nothing else is normalised.
std::string install_dir_key(std::string_view folder_text, FolderCase folder_case);
std::string install_dir_key(const std::filesystem::path& folder);

// launcher-state.json and the page hold the game folder as UTF-8 text. A
// path of other bytes (Linux names are bytes) would be read back as another
// folder at the next start, and the whole game installed again there, so such
// a folder is refused: the error is the sentence the player is shown.
[[nodiscard]] std::expected<void, std::string> storable_install_dir(
    const std::filesystem::path& folder);

// The exact text of launcher-state.json for `state`: two-space indentation, no
// line break after the final brace, the current folder's selection merged in.
std::string persisted_state_text(const LauncherState& state);

// Writes launcher-state.json into `app_data_dir` (created when missing), for
// a state no other thread reaches (start-up); the threads that share the
// launcher's state save through its StateFileWriter. The old file stays
// whole if the write fails. Error: the operating system's text.
[[nodiscard]] std::expected<void, std::string> save_persisted_state(
    const std::filesystem::path& app_data_dir, const LauncherState& state);

// The same with the text `persisted_state_text` made, taken earlier.
[[nodiscard]] std::expected<void, std::string> write_persisted_state_text(
    const std::filesystem::path& app_data_dir, const std::string& text);

// Reads the text of launcher-state.json; the error says why it is unusable.
[[nodiscard]] std::expected<PersistedState, std::string> parse_persisted_state(
    std::string_view text);

// The stored choices in `app_data_dir`, or nothing when the file is missing,
// unreadable, not UTF-8 or not a valid record.
std::optional<PersistedState> read_persisted_state(const std::filesystem::path& app_data_dir);

}  // namespace launcher::inline state
