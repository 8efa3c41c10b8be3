/*
 * Tests startup_state, which combines the configured realms, the stored choices parsed from
 * launcher-state.json and the launcher's executable path into the first LauncherState and the
 * write_now and sync_now flags. A parameterised table covers realm matching, stored folders,
 * falling back to the executable's folder, and picking the modification selection for the chosen
 * folder. Two plain tests cover executable folders whose names cannot be stored, and keeping the
 * selections of every folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/setup.hpp"
#include "state/persisted_state.hpp"

namespace launcher {
namespace {

// The URLs are fixed and never checked here. Each realm uses its id as label and has no info URL
// or launch arguments.
LauncherConfig config_with_realms(const std::vector<std::string>& ids) {
  LauncherConfig config{.home_page = "https://www.brackwater.example/",
                        .updater_base_url = "https://www.brackwater.example/html/updater/",
                        .manifest_url = "https://update.brackwater.example/v2/files.xml",
                        .realms = {}};
  for (const std::string& id : ids) {
    config.realms.push_back(Realm{.id = id, .label = id, .info_url = {}, .launch_arguments = {}});
  }
  return config;
}

// Every case whose stored realm is not an exact match of a configured id expects "seasonal", even
// when no realms are configured.
const std::vector<std::string> kAllRealms{"seasonal", "longterm", "test"};
constexpr std::string_view kExecutable = "/opt/brackwater/brackwater-launcher";
// The parent of kExecutable, expected as install_dir whenever no folder was stored.
constexpr std::string_view kExecutableFolder = "/opt/brackwater";

// realms, stored_text and executable are the inputs; selected_realm, install_dir, write_now and
// modifications are what startup_state must give.
struct StartupCase {
  std::string_view name;
  std::vector<std::string> realms;
  // The text of launcher-state.json; nothing when there is no file.
  std::optional<std::string_view> stored_text;
  std::optional<std::string_view> executable;
  std::string_view selected_realm;
  std::optional<std::string_view> install_dir;
  bool write_now;
  ModificationMap modifications;
};

// Lets gtest print the case's name instead of a byte dump of the whole struct.
void PrintTo(const StartupCase& c, std::ostream* os) {
  *os << c.name;
}

// The stored choices as the launcher reads them: a file that does not parse
// counts as no file.
std::optional<PersistedState> stored_choices(const std::optional<std::string_view>& text) {
  if (!text) return std::nullopt;
  // A parse failure is treated exactly like a missing file: file_cut_off_in_the_middle expects the
  // executable folder and write_now, as no_file does.
  auto parsed = parse_persisted_state(*text);
  if (!parsed) return std::nullopt;
  return *parsed;
}

class StartupStateTest : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupStateTest, AppliesTheStoredChoices) {
  const StartupCase& c = GetParam();
  const std::optional<std::filesystem::path> executable =
      c.executable ? std::optional<std::filesystem::path>(*c.executable) : std::nullopt;

  const StartupState start =
      startup_state(config_with_realms(c.realms), stored_choices(c.stored_text), executable);

  EXPECT_EQ(start.state.selected_realm, c.selected_realm);
  const std::optional<std::filesystem::path> expected_dir =
      c.install_dir ? std::optional<std::filesystem::path>(*c.install_dir) : std::nullopt;
  EXPECT_EQ(start.state.install_dir, expected_dir);
  EXPECT_EQ(start.write_now, c.write_now);
  EXPECT_EQ(start.state.modifications, c.modifications);
  // Every table case expects sync_now, even executable_path_unknown where install_dir stays empty;
  // the test below covers the cases where it is false.
  EXPECT_TRUE(start.sync_now);
}

// In the table, write_now is false whenever installDir was stored as text, even empty text or a
// folder that does not exist. It is true when the folder was null, absent, unparsed or had no
// file. Example: folder_stored_as_null keeps the realm "longterm", takes /opt/brackwater and sets
// write_now. modifications is the selection stored under the resulting folder: /games/bw gives
// interface "classic" and sound "remastered", and /games/other is ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupStateTest,
    ::testing::Values(
        StartupCase{"stored_realm_that_is_configured",
                    kAllRealms,
                    R"({"selectedRealm":"test","installDir":"/games/bw"})",
                    kExecutable,
                    "test",
                    "/games/bw",
                    false,
                    {}},
        StartupCase{"realm_in_other_letter_case",
                    kAllRealms,
                    R"({"selectedRealm":"TEST","installDir":"/games/bw"})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        StartupCase{"realm_with_trailing_blank",
                    kAllRealms,
                    R"({"selectedRealm":"test ","installDir":"/games/bw"})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        StartupCase{"unknown_realm",
                    kAllRealms,
                    R"({"selectedRealm":"classic","installDir":"/games/bw"})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        StartupCase{"no_realms_configured",
                    {},
                    R"({"selectedRealm":"test","installDir":"/games/bw"})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        StartupCase{"no_realms_configured_and_default_stored",
                    {},
                    R"({"selectedRealm":"seasonal","installDir":"/games/bw"})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        // The stored folder is taken on trust: it need not exist.
        StartupCase{"stored_folder_that_does_not_exist",
                    kAllRealms,
                    R"({"installDir":"/no/such/folder/anywhere"})",
                    kExecutable,
                    "seasonal",
                    "/no/such/folder/anywhere",
                    false,
                    {}},
        // What an earlier launcher wrote for a name that is no text: a folder
        // path like any other, taken as it stands.
        StartupCase{"stored_folder_with_a_replacement_character",
                    kAllRealms,
                    "{\"installDir\":\"/games/Spiel-\xEF\xBF\xBD\"}",
                    kExecutable,
                    "seasonal",
                    "/games/Spiel-\xEF\xBF\xBD",
                    false,
                    {}},
        StartupCase{"stored_folder_is_empty_text",
                    kAllRealms,
                    R"({"installDir":""})",
                    kExecutable,
                    "seasonal",
                    "",
                    false,
                    {}},
        StartupCase{"no_file",
                    kAllRealms,
                    std::nullopt,
                    kExecutable,
                    "seasonal",
                    kExecutableFolder,
                    true,
                    {}},
        StartupCase{
            "empty_record", kAllRealms, "{}", kExecutable, "seasonal", kExecutableFolder, true, {}},
        StartupCase{"folder_stored_as_null",
                    kAllRealms,
                    R"({"selectedRealm":"longterm","installDir":null})",
                    kExecutable,
                    "longterm",
                    kExecutableFolder,
                    true,
                    {}},
        StartupCase{"file_cut_off_in_the_middle",
                    kAllRealms,
                    R"({"selectedRealm":"test","installDir":"/games/bw","modificationSel)",
                    kExecutable,
                    "seasonal",
                    kExecutableFolder,
                    true,
                    {}},
        StartupCase{"executable_path_unknown",
                    kAllRealms,
                    std::nullopt,
                    std::nullopt,
                    "seasonal",
                    std::nullopt,
                    true,
                    {}},
        StartupCase{"selection_of_the_stored_folder",
                    kAllRealms,
                    R"({"installDir":"/games/bw","modificationSelections":{
                          "/games/bw":{"interface":"classic","sound":"remastered"},
                          "/games/other":{"interface":"modern"}}})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {{"interface", "classic"}, {"sound", "remastered"}}},
        StartupCase{"selections_of_other_folders_only",
                    kAllRealms,
                    R"({"installDir":"/games/bw","modificationSelections":{
                          "/games/other":{"interface":"modern"}}})",
                    kExecutable,
                    "seasonal",
                    "/games/bw",
                    false,
                    {}},
        // The executable's folder takes the selection stored under its own key.
        StartupCase{"selection_of_the_executable_folder",
                    kAllRealms,
                    R"({"modificationSelections":{"/opt/brackwater":{"interface":"classic"}}})",
                    kExecutable,
                    "seasonal",
                    kExecutableFolder,
                    true,
                    {{"interface", "classic"}}}));

// The launcher's own folder becomes the game folder only when launcher-state.json
// can hold its name; otherwise nothing is synchronised and the status says why.
TEST(StartupState, TakesTheLaunchersOwnFolderOnlyWhenItsNameIsText) {
  // Executable paths whose folder names contain raw bytes; taken says whether the test expects
  // that folder to be used.
  const struct {
    std::string_view executable;
    bool taken;
  } cases[] = {
      {"/opt/Spiel-\xC3\xBF/brackwater-launcher", true},
      {"/opt/Spiel-\xFF/brackwater-launcher", false},
      {"/opt/\xFF/Brackwater/brackwater-launcher", false},
  };
  for (const auto& c : cases) {
    // PrintToString escapes the bytes, so a failure shows which path it was.
    SCOPED_TRACE(::testing::PrintToString(c.executable));
    const std::filesystem::path executable(c.executable);
    const StartupState start =
        startup_state(config_with_realms(kAllRealms), std::nullopt, executable);
    // write_now holds whether or not the folder was taken, since there is no stored file in any of
    // these cases.
    EXPECT_TRUE(start.write_now);
    EXPECT_EQ(start.sync_now, c.taken);
    EXPECT_FALSE(start.state.ready);
    if (c.taken) {
      EXPECT_EQ(start.state.install_dir, executable.parent_path());
      EXPECT_EQ(start.state.status, "Starting...");
      EXPECT_TRUE(start.state.syncing);
    } else {
      EXPECT_EQ(start.state.install_dir, std::nullopt);
      // The status is whatever error storable_install_dir gives for that folder, so the two cannot
      // drift apart.
      EXPECT_EQ(start.state.status, storable_install_dir(executable.parent_path()).error());
      EXPECT_FALSE(start.state.syncing);
    }
  }
}

// modifications holds only the chosen folder's selection, but modification_selections must keep
// every stored folder's, so the others are not lost on the next write.
TEST(StartupState, KeepsTheSelectionsOfEveryFolder) {
  const auto stored = parse_persisted_state(
      R"({"installDir":"/games/bw","modificationSelections":{
            "/games/bw":{"interface":"classic"},"/games/other":{"interface":"modern"}}})");
  // parse_persisted_state's result carries an error() that is printed if parsing fails.
  ASSERT_TRUE(stored) << stored.error();

  // No executable path here; the stored installDir alone decides the folder.
  const StartupState start = startup_state(config_with_realms(kAllRealms), *stored, std::nullopt);

  EXPECT_EQ(start.state.modification_selections, stored->modification_selections);
}

}  // namespace
}  // namespace launcher
