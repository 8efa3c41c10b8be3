/*
 * Tests how a manifest's files become a modification catalogue and a map of desired files.
 * `manifest_of` builds a manifest whose per-file values are derived from each path, so every
 * desired file can be traced back to its entry and its copied fields compared. The cases cover
 * realm variants replacing common files, modification options replacing both, conflicts between
 * groups, file/folder clashes, the test realm's own files and stopping through a callback.
 * `apply_manifest_layer` is also called directly, with an empty `DesiredFiles` and
 * `DestinationClaims`, to show a layer failing on an unclassifiable path and claims being recorded
 * only when an owning group is passed.
 */
#include "files_manifest/desired_files.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_manifest/modification_catalogue.hpp"
#include "support/text.hpp"

namespace files_manifest {
namespace {

// A manifest of the given paths; each file's digest names its path, so that
// a desired file shows which entry it came from.
FilesManifest manifest_of(const std::vector<std::string>& paths) {
  // Files are keyed by path, so a repeated path would overwrite the earlier entry.
  FilesManifest manifest{.release = "1", .files = {}};
  for (const auto& path : paths) {
    // Each field differs per path: the hashes embed it, `raw_size` is its length and only ".exe"
    // files are critical. A field copied from the wrong entry would therefore fail the comparisons
    // in the desired-files test.
    manifest.files[path] = ManifestFile{.hash = "hash of " + path,
                                        .packed_hash = "packed " + path,
                                        .raw_size = path.size(),
                                        .size = 1,
                                        .critical = path.ends_with(".exe")};
  }
  return manifest;
}

struct CatalogueCase {
  std::string name;
  std::vector<std::string> paths;
  ModificationCatalogue expected;
};

TEST(ModificationCatalogueTest, GroupsAndOptionsWithFiles) {
  // Each option appears once, however many files it has. A "localization" folder in any case is
  // skipped, while "localizations" is an ordinary group. Group names are case-sensitive, so
  // "Effects" and "effects" are two groups. Files with no option folder, or outside any mods
  // folder, add nothing.
  const std::vector<CatalogueCase> cases = {
      {"options once each, in order",
       {"common-client/system/mods/effects/high/a.dat",
        "common-client/system/mods/effects/low/a.dat",
        "common-client/system/mods/effects/high/b.dat"},
       {{"effects", {"high", "low"}}}},
      {"localization folders in any case are passed over",
       {"common-client/system/mods/localization/fr/strings.dat",
        "common-client/system/mods/Localization/de/strings.dat", "mods/localization/fr/strings.dat",
        "common-client/system/mods/localizations/x/y.dat"},
       {{"localizations", {"x"}}}},
      {"the top-level form adds options",
       {"common-client/system/mods/effects/high/a.dat", "mods/effects/ultra/x.dat"},
       {{"effects", {"high", "ultra"}}}},
      {"groups differ by case",
       {"mods/effects/a/x", "mods/Effects/b/x"},
       {{"Effects", {"b"}}, {"effects", {"a"}}}},
      {"common, realm and unplaceable files offer nothing",
       {"common-client/system/l2.exe", "common-client/system/seasonal/a.ini", "seasonal/b.ini",
        "other/x.dat", "common-client/system/mods/broken"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_modification_catalogue(manifest_of(c.paths).files), c.expected);
  }
}

// `expected` maps each lowercase key to the manifest path that wins it.
struct DesiredCase {
  std::string name;
  std::vector<std::string> paths;
  std::string realm;
  ModificationChoices selections;
  std::map<std::string, std::string> expected;  // key to manifest path; empty when `error` is set
  std::string error;
};

TEST(DesiredFilesTest, LayersOverridesAndConflicts) {
  // Keys are compared in lowercase, which is why "seasonal/A.ini" replaces "a.ini" and
  // "Data/x.dat" clashes with the file "system/data". An empty option or an unknown group is
  // ignored, but an option missing from a known group is an error. The test realm needs files of
  // its own; seasonal variants do not count for it. The two-group conflict message lists effects
  // before sounds even though sounds was selected first.
  const std::vector<DesiredCase> cases = {
      {"a realm file replaces a common one, whatever its case",
       {"common-client/system/a.ini", "common-client/system/seasonal/A.ini", "common-client/b"},
       "seasonal",
       {},
       {{"system/a.ini", "common-client/system/seasonal/A.ini"}, {"b", "common-client/b"}},
       ""},
      {"another realm keeps the common file",
       {"common-client/system/a.ini", "common-client/system/seasonal/A.ini"},
       "longterm",
       {},
       {{"system/a.ini", "common-client/system/a.ini"}},
       ""},
      {"a realm the layout does not know has no variants",
       {"common-client/system/a.ini", "common-client/system/seasonal/a.ini"},
       "classic",
       {},
       {{"system/a.ini", "common-client/system/a.ini"}},
       ""},
      {"a modification replaces realm and common files",
       {"common-client/system/effect.dat", "common-client/system/seasonal/effect.dat",
        "common-client/system/mods/effects/high/effect.dat",
        "common-client/system/mods/effects/low/effect.dat"},
       "seasonal",
       {{"effects", "high"}},
       {{"system/effect.dat", "common-client/system/mods/effects/high/effect.dat"}},
       ""},
      {"an empty option and a group no longer offered are ignored",
       {"common-client/system/a", "common-client/system/mods/effects/high/b"},
       "seasonal",
       {{"effects", ""}, {"gone", "x"}},
       {{"system/a", "common-client/system/a"}},
       ""},
      {"two groups installing one destination",
       {"common-client/a", "common-client/system/mods/sounds/loud/effect.dat",
        "common-client/system/mods/effects/high/effect.dat"},
       "seasonal",
       {{"sounds", "loud"}, {"effects", "high"}},
       {},
       "Mods effects and sounds both replace system/effect.dat. Choose only one of them."},
      {"an option that disappeared",
       {"common-client/a", "common-client/system/mods/effects/high/b"},
       "seasonal",
       {{"effects", "ultra"}},
       {},
       "Mod effects/ultra is no longer published. Choose another option in Customize client."},
      {"the localization group is never applied",
       {"common-client/a", "common-client/system/mods/localization/fr/strings.dat"},
       "seasonal",
       {{"localization", "fr"}},
       {{"a", "common-client/a"}},
       ""},
      {"a file where an override needs a folder",
       {"common-client/system/data", "common-client/system/seasonal/Data/x.dat"},
       "seasonal",
       {},
       {},
       "File/directory conflict after applying overrides: system/data/x.dat."},
      {"the test realm needs its own files",
       {"common-client/a", "common-client/system/seasonal/b"},
       "test",
       {},
       {},
       "Test server files have not been published yet. Select Seasonal or Long term to play."},
      {"the test realm with its files",
       {"common-client/a", "test/b"},
       "test",
       {},
       {{"a", "common-client/a"}, {"b", "test/b"}},
       ""},
      {"seasonal needs no variant files",
       {"common-client/a"},
       "seasonal",
       {},
       {{"a", "common-client/a"}},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FilesManifest manifest = manifest_of(c.paths);
    const auto desired = build_desired_files(manifest, c.realm, c.selections);
    // Error rows check only the message; `expected` is empty for them.
    if (!c.error.empty()) {
      ASSERT_FALSE(desired.has_value());
      EXPECT_EQ(desired.error(), c.error);
      continue;
    }
    ASSERT_TRUE(desired.has_value()) << desired.error();
    // Collects key to source path, so the whole mapping is compared at once after the loop.
    std::map<std::string, std::string> sources;
    for (const auto& [key, file] : *desired) {
      sources[key] = file.path;
      // `at` throws if a desired file names a path that is not in the manifest, which fails the
      // test.
      const ManifestFile& from = manifest.files.at(file.path);
      // The key is the lowercase destination, so destinations that differ only in case share one
      // entry.
      EXPECT_EQ(key, launcher::ascii_lowercase(file.destination));
      EXPECT_EQ(file.hash, from.hash);
      EXPECT_EQ(file.packed_hash, from.packed_hash);
      EXPECT_EQ(file.raw_size, from.raw_size);
      EXPECT_EQ(file.size, from.size);
      EXPECT_EQ(file.critical, from.critical);
    }
    EXPECT_EQ(sources, c.expected);
  }
}

// The key is lowercase ("system/a.ini"), while the destination keeps the realm file's "A".
TEST(DesiredFilesTest, DestinationKeepsTheCaseOfTheWinningLayer) {
  const auto desired = build_desired_files(
      manifest_of({"common-client/system/a.ini", "common-client/system/seasonal/A.ini"}),
      "seasonal", {});
  ASSERT_TRUE(desired.has_value()) << desired.error();
  ASSERT_EQ(desired->size(), 1U);
  EXPECT_EQ(desired->at("system/a.ini").destination, "system/A.ini");
}

// "elsewhere/b" fits neither the common-client nor the top-level layout, so the whole layer fails
// with the placement message.
TEST(DesiredFilesTest, ALayerStopsAtAPathThatDoesNotClassify) {
  DesiredFiles desired;
  DestinationClaims claims;
  const auto applied = apply_manifest_layer(manifest_of({"common-client/a", "elsewhere/b"}).files,
                                            desired, Common{}, std::nullopt, claims);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error(),
            "Place elsewhere/b under common-client/, with realm/mod variants inside "
            "common-client/system/.");
}

TEST(DesiredFilesTest, ClaimsAreRecordedOnlyWithAnOwner) {
  // The two paths differ only in case, so both map to the key "x".
  const ManifestFiles files = manifest_of({"mods/effects/high/x", "mods/effects/high/X"}).files;
  DesiredFiles desired;
  DestinationClaims claims;
  // With no owner, the layer succeeds, records no claims, and the two case variants collapse into
  // one desired entry.
  ASSERT_TRUE(
      apply_manifest_layer(files, desired, ModOption{"effects", "high"}, std::nullopt, claims));
  EXPECT_TRUE(claims.empty());
  EXPECT_EQ(desired.size(), 1U);
  // With the owner "effects", the second case variant hits the claim the first one made. The error
  // therefore names the same group twice and quotes "x".
  const auto claimed =
      apply_manifest_layer(files, desired, ModOption{"effects", "high"}, "effects", claims);
  ASSERT_FALSE(claimed.has_value());
  EXPECT_EQ(claimed.error(), "Mods effects and effects both replace x. Choose only one of them.");
}

TEST(DesiredFilesTest, AFileFarBelowAnotherAfterOverridesConflicts) {
  // Builds a realm file nested 20,000 folders below "deep", each segment 40 characters including
  // its slash, for roughly 800,000 characters. The conflict with the common file "system/deep"
  // must still be found.
  std::string deep = "common-client/system/seasonal/deep";
  for (int i = 0; i < 20'000; ++i) deep += "/abcdefghijklmnopqrstuvwxyz0123456789abc";
  const auto desired =
      build_desired_files(manifest_of({"common-client/system/deep", deep}), "seasonal", {});
  ASSERT_FALSE(desired.has_value());
  // The message shows the destination: the "common-client/system/seasonal/" prefix is dropped and
  // "system/" is put back.
  EXPECT_EQ(desired.error(),
            "File/directory conflict after applying overrides: system/" +
                deep.substr(std::string_view("common-client/system/seasonal/").size()) + ".");
}

TEST(DesiredFilesTest, AStopIsNoticedAmongManyFiles) {
  std::vector<std::string> paths;
  // 5,000 common files give the walk enough entries that a stop is asked for many times if it is
  // ever checked.
  for (int i = 0; i < 5'000; ++i) paths.push_back("common-client/f" + std::to_string(i));
  const FilesManifest manifest = manifest_of(paths);
  // Asked for at the second check, so within the first layers' walks.
  int asked = 0;
  // The callback returns true from its second call on. The build must then fail with
  // `kManifestWorkCancelled` and ask no further.
  const auto stopped =
      build_desired_files(manifest, "seasonal", {}, [&asked] { return ++asked > 1; });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kManifestWorkCancelled);
  EXPECT_EQ(asked, 2);
  // A callback that never asks to stop leaves the build to finish normally.
  EXPECT_TRUE(build_desired_files(manifest, "seasonal", {}, [] { return false; }).has_value());
}

}  // namespace
}  // namespace files_manifest
