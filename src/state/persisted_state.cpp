/*
 * Reads and writes launcher-state.json, the player's stored realm, game folder and per-folder
 * customisation choices. Saving builds the text with persisted_state_text, which merges the
 * current folder's selection under its install_dir_key. It then replaces the file, after creating
 * the folder if needed. Reading loads a bounded number of bytes and checks UTF-8. It parses with
 * strict JSON rules that refuse repeats of the three known top-level keys and skip any others. It
 * then hands the document to Reader, which accepts an object or an array of up to three elements.
 * Any failure on read gives no stored choices at all.
 */
#include "state/persisted_state.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <span>
#include <string>

#include "support/atomic_file.hpp"
#include "support/json_writer.hpp"
#include "support/os_error.hpp"
#include "support/read_file.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace launcher::inline state {
namespace {

constexpr std::string_view kSelectedRealm = "selectedRealm";
constexpr std::string_view kInstallDir = "installDir";
constexpr std::string_view kModificationSelections = "modificationSelections";

// A few choices per game folder come nowhere near this; a larger file is not
// one the launcher wrote, and reading it whole would hold up the start.
constexpr std::size_t kMaxPersistedStateSize = 16 * 1024 * 1024;

// Turns a parsed document into a PersistedState and places each type error at its value's position
// through a JSON pointer. It holds a reference, so the document must outlive it.
class Reader {
 public:
  explicit Reader(const StrictJsonDocument& document) : document_(document) {}

  std::expected<PersistedState, std::string> read() {
    const OrderedJson& root = document_.value();
    PersistedState result;
    if (root.is_object()) {
      // Other keys fall through unread, since the parser already skipped their values; a known key
      // holding null leaves its field unset.
      for (const auto& [key, value] : root.items()) {
        const JsonPointer at = JsonPointer() / key;
        if (key == kSelectedRealm) {
          LAUNCHER_TRY(optional_string(value, at, result.selected_realm));
        } else if (key == kInstallDir) {
          LAUNCHER_TRY(optional_string(value, at, result.install_dir));
        } else if (key == kModificationSelections) {
          LAUNCHER_TRY(selections(value, at, result.modification_selections));
        }
      }
      return result;
    }
    // The array form holds the same three fields by position: realm, folder, selections. A shorter
    // array leaves the rest unset, so [] gives an empty record.
    if (root.is_array()) {
      // The error points at index 3, the first element too many.
      if (root.size() > 3)
        return error(JsonPointer() / 3, "invalid length, expected at most 3 elements");
      if (root.size() > 0)
        LAUNCHER_TRY(optional_string(root[0], JsonPointer() / 0, result.selected_realm));
      if (root.size() > 1)
        LAUNCHER_TRY(optional_string(root[1], JsonPointer() / 1, result.install_dir));
      if (root.size() > 2)
        LAUNCHER_TRY(selections(root[2], JsonPointer() / 2, result.modification_selections));
      return result;
    }
    return error(JsonPointer(), "expected an object or an array");
  }

 private:
  std::unexpected<std::string> error(const JsonPointer& at, std::string_view what) const {
    return std::unexpected(describe_at(what, document_.position_of(at)));
  }

  std::expected<void, std::string> optional_string(const OrderedJson& value, const JsonPointer& at,
                                                   std::optional<std::string>& out) const {
    // null counts as absent and leaves `out` as it was, just like a missing key.
    if (value.is_null()) return {};
    if (!value.is_string()) {
      return error(at, fmt::format("invalid type: {}, expected a string", value.type_name()));
    }
    out = value.get<std::string>();
    return {};
  }

  std::expected<void, std::string> selections(const OrderedJson& value, const JsonPointer& at,
                                              ModificationSelections& out) const {
    if (!value.is_object()) {
      return error(at, fmt::format("invalid type: {}, expected a map", value.type_name()));
    }
    for (const auto& [folder, groups] : value.items()) {
      if (!groups.is_object()) {
        return error(at / folder,
                     fmt::format("invalid type: {}, expected a map", groups.type_name()));
      }
      // If the same folder key comes up again, clear() makes its last map replace the earlier one
      // instead of merging with it.
      ModificationMap& folder_selection = out[folder];
      folder_selection.clear();
      for (const auto& [group, option] : groups.items()) {
        if (!option.is_string()) {
          return error(at / folder / group,
                       fmt::format("invalid type: {}, expected a string", option.type_name()));
        }
        folder_selection[group] = option.get<std::string>();
      }
    }
    return {};
  }

  const StrictJsonDocument& document_;
};

}  // namespace

// For example, "C:/Games/L2" gives "c:/games/l2" with FolderCase::ignored and stays as written
// with significant.
std::string install_dir_key(std::string_view folder_text, FolderCase folder_case) {
  return folder_case == FolderCase::ignored ? ascii_lowercase(folder_text)
                                            : std::string(folder_text);
}

// Uses path_to_text, the conversion that the saved installDir and the snapshot also get, so keys
// match the written folder text.
std::string install_dir_key(const std::filesystem::path& folder) {
  return install_dir_key(path_to_text(folder), kPlatformFolderCase);
}

std::expected<void, std::string> storable_install_dir(const std::filesystem::path& folder) {
  if (is_valid_utf8(folder.native())) return {};
  return std::unexpected(std::string(
      "The game folder's name, or the name of a folder it is in, is not valid UTF-8 text; "
      "rename it or choose another folder."));
}

std::string persisted_state_text(const LauncherState& state) {
  ModificationSelections selections = state.modification_selections;
  // In this copy, the current folder's modifications overwrite whatever is stored under its key.
  // With no install_dir, the stored map is written as it is.
  if (state.install_dir) selections[install_dir_key(*state.install_dir)] = state.modifications;

  std::string text;
  // Older launchers read this file: the form stays the one it has always had,
  // bad bytes in a name included.
  JsonWriter json(text, JsonLayout::indented, Utf8Replacement::per_maximal_subpart);
  json.begin_object();
  json.key(kSelectedRealm).string(state.selected_realm);
  json.key(kInstallDir);
  if (state.install_dir) {
    json.string(path_to_text(*state.install_dir));
  } else {
    json.null();
  }
  json.key(kModificationSelections).begin_object();
  // Both levels are std::map, so folders and groups come out sorted by key and equal states give
  // equal text.
  for (const auto& [folder, groups] : selections) {
    json.key(folder).begin_object();
    for (const auto& [group, option] : groups) json.key(group).string(option);
    json.end_object();
  }
  json.end_object();
  json.end_object();
  return text;
}

std::expected<void, std::string> save_persisted_state(const std::filesystem::path& app_data_dir,
                                                      const LauncherState& state) {
  return write_persisted_state_text(app_data_dir, persisted_state_text(state));
}

std::expected<void, std::string> write_persisted_state_text(
    const std::filesystem::path& app_data_dir, const std::string& text) {
  std::error_code error;
  // create_directories sets no error when the folder already exists, so only a real failure stops
  // the save before the file is touched.
  std::filesystem::create_directories(app_data_dir, error);
  if (error) return std::unexpected(os_error_text(error));
  return replace_file_contents(app_data_dir / kPersistedStateFileName, text);
}

std::expected<PersistedState, std::string> parse_persisted_state(std::string_view text) {
  // Checked before parsing, so any byte sequence outside UTF-8 fails the whole file with this one
  // message.
  if (!is_valid_utf8(text))
    return std::unexpected(std::string("stream did not contain valid UTF-8"));
  const StrictJsonOptions options{
      .refuses_duplicate_keys = {},
      // Only the record's own keys may not repeat. A later version's keys are
      // skipped unread, repeated or not, whatever they hold: a number beyond
      // a double or a deep nest must not cost the player every choice.
      .member_rule =
          [](std::span<const std::string> object_path, const std::string_view key) {
            // Nested members keep the default rule; only top-level keys are judged here.
            if (!object_path.empty()) return MemberRule{};
            const bool known =
                key == kSelectedRealm || key == kInstallDir || key == kModificationSelections;
            return MemberRule{.refuse_duplicate = known, .skip_value = !known};
          },
      // The writer puts U+FFFD for whatever in a name is not UTF-8, so a
      // surrogate without its pair reads as that too, and the text the next
      // save writes reads back as this one did.
      .lone_surrogates = LoneSurrogates::replaced};
  // A parse error, such as a second selectedRealm, returns here with the parser's message.
  LAUNCHER_ASSIGN_OR_RETURN(const auto document, parse_strict_json(text, options));
  return Reader(document).read();
}

std::optional<PersistedState> read_persisted_state(const std::filesystem::path& app_data_dir) {
  // A missing, oversized or unreadable file gives no value, and so does any parse or type error
  // below.
  const auto text = read_whole_file(app_data_dir / kPersistedStateFileName, kMaxPersistedStateSize);
  if (!text) return std::nullopt;
  auto state = parse_persisted_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

}  // namespace launcher::inline state
