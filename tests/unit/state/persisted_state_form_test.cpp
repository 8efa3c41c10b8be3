/*
 * Checks that persisted_state_text writes exactly the text an earlier writer produced. That writer
 * is rebuilt here with ordered_json: realm, install folder or null, and per-folder selections with
 * the current folder's modifications merged in. Control characters and ill-formed UTF-8 exercise
 * escaping and byte replacement.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "state/persisted_state.hpp"
#include "support/text.hpp"

namespace launcher {
namespace {

using OrderedJson = nlohmann::ordered_json;

// The text as launchers before this one wrote it, which they read back.
std::string text_as_previously_written(const LauncherState& state) {
  ModificationSelections selections = state.modification_selections;
  // The current folder's modifications overwrite any stored selection under that folder's key.
  if (state.install_dir) selections[install_dir_key(*state.install_dir)] = state.modifications;
  OrderedJson record = OrderedJson::object();
  record["selectedRealm"] = state.selected_realm;
  record["installDir"] =
      state.install_dir ? OrderedJson(path_to_text(*state.install_dir)) : OrderedJson(nullptr);
  OrderedJson& stored = record["modificationSelections"] = OrderedJson::object();
  for (const auto& [folder, groups] : selections) {
    OrderedJson& entry = stored[folder] = OrderedJson::object();
    for (const auto& [group, option] : groups) entry[group] = option;
  }
  // Two-space indent and non-ASCII left unescaped. Invalid UTF-8 is replaced instead of making
  // dump throw.
  return record.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

TEST(PersistedStateFormTest, TextIsTheFormerTextEvenForBadBytesAndControlCharacters) {
  LauncherState state;
  state.selected_realm = "realm \"\x01\x1f\x7f\xE2\x82";
  state.install_dir = std::filesystem::path("C:\\Games\\\xFF\xE2\x82 \t");
  state.modifications = {{"fx\xF0\x9F\x8E", "a\nb\xE2\x82"}, {"empty", ""}};
  state.modification_selections = {{"/games/Other", {}},
                                   {"/games/\xC3\xA9\xE2\x82", {{"g", "\xC0\xAF"}}}};
  EXPECT_EQ(persisted_state_text(state), text_as_previously_written(state));
}

}  // namespace
}  // namespace launcher
