/*
 * Tests how manifest paths are classified and where their files are installed. Paths live under
 * common-client/, with realm and mod variant folders inside common-client/system/, or under
 * top-level realm and mods/ folders. `classify_manifest_path` names the kind: Common, RealmVariant
 * or ModOption. `install_destination` strips the storage folders to give the client path. The
 * refusal table separates paths that fail classification, where both functions return the same
 * error, from paths that classify but fall in a variant storage folder and so have no destination.
 * The last test checks that `locate_manifest_path` agrees with both functions.
 */
#include "files_manifest/manifest_layout.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files_manifest/client_relative_path.hpp"

namespace files_manifest {
namespace {

struct LayoutCase {
  std::string path;
  ManifestPathKind kind;
  std::string destination;
};

TEST(ManifestLayoutTest, KindsAndDestinations) {
  // Variants inside common-client/system/ keep "system/" in their destination, and top-level
  // "seasonal/system/x.dat" installs at "system/x.dat". Options under
  // common-client/system/mods/G/O/ gain "system/", while top-level mods/G/O/ do not. Group and
  // option names keep their case, and backslashes are accepted.
  const std::vector<LayoutCase> cases = {
      {"common-client/system/l2.exe", Common{}, "system/l2.exe"},
      {"common-client/readme.txt", Common{}, "readme.txt"},
      {"common-client/system/seasonal/server.ini", RealmVariant{"seasonal"}, "system/server.ini"},
      {"common-client/system/longterm/a/b.ini", RealmVariant{"longterm"}, "system/a/b.ini"},
      {"common-client/system/test/Server.ini", RealmVariant{"test"}, "system/Server.ini"},
      {"common-client/system/mods/effects/high/effect.dat", ModOption{"effects", "high"},
       "system/effect.dat"},
      {"common-client/system/mods/Effects/High/a/b.dat", ModOption{"Effects", "High"},
       "system/a/b.dat"},
      {"seasonal/system/x.dat", RealmVariant{"seasonal"}, "system/x.dat"},
      {"test/x.dat", RealmVariant{"test"}, "x.dat"},
      {"mods/effects/high/x.dat", ModOption{"effects", "high"}, "x.dat"},
      {"mods/effects/high/system/x.dat", ModOption{"effects", "high"}, "system/x.dat"},
      {"common-client\\system\\l2.exe", Common{}, "system/l2.exe"},
      // A realm folder in other case is no realm folder.
      {"common-client/system/Seasonal.txt", Common{}, "system/Seasonal.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto kind = classify_manifest_path(c.path);
    ASSERT_TRUE(kind.has_value()) << kind.error();
    EXPECT_EQ(*kind, c.kind);
    // Given the raw path as well, including the backslash form, and it must reach the same
    // destination.
    const auto destination = install_destination(c.path);
    ASSERT_TRUE(destination.has_value()) << destination.error();
    EXPECT_EQ(*destination, c.destination);
  }
}

struct RefusalCase {
  std::string path;
  // Empty `classify_error` marks a path that classifies but has no install destination.
  std::string classify_error;  // empty: it classifies, and only the destination is refused
  std::string destination_error;
};

TEST(ManifestLayoutTest, Refusals) {
  const std::string place = ", with realm/mod variants inside common-client/system/.";
  // An option folder with nothing below it is refused with an empty quoted path. A "system" folder
  // directly under an option is refused in any case. A top-level mods path needs both group and
  // option folders. "Common-client" must match in case. "Seasonal", "TEST" and "mods" folders
  // classify, but as storage they cannot be destinations, even when reached through a top-level
  // realm or mod path.
  const std::vector<RefusalCase> cases = {
      {"common-client/system/mods/effects",
       "Mod common-client/system/mods/effects must contain a system-relative file inside its "
       "group/option folder.",
       ""},
      {"common-client/system/mods/effects/high", "Invalid client-relative path: ", ""},
      {"common-client/system/mods/effects/high/System/x.dat",
       "Move the files in common-client/system/mods/effects/high/System/x.dat up one folder: mod "
       "option paths are already relative to system/.",
       ""},
      {"common-client/system/mods/effects/high/system",
       "Move the files in "
       "common-client/system/mods/effects/high/system up one folder: mod option paths are already "
       "relative to system/.",
       ""},
      {"mods/effects/x.dat", "Place mods/effects/x.dat under common-client/" + place, ""},
      {"other/x.dat", "Place other/x.dat under common-client/" + place, ""},
      {"common-client", "Place common-client under common-client/" + place, ""},
      {"Common-client/x.dat", "Place Common-client/x.dat under common-client/" + place, ""},
      {"a//b", "Invalid client-relative path: a//b", ""},
      {"common-client/system/Seasonal/x.dat", "",
       "Variant storage folder is not an install destination: common-client/system/Seasonal/x.dat"},
      {"common-client/system/mods", "",
       "Variant storage folder is not an install destination: common-client/system/mods"},
      {"common-client/system/TEST", "",
       "Variant storage folder is not an install destination: common-client/system/TEST"},
      {"seasonal/system/mods/x.dat", "",
       "Variant storage folder is not an install destination: seasonal/system/mods/x.dat"},
      {"mods/a/b/system/longterm/x", "",
       "Variant storage folder is not an install destination: mods/a/b/system/longterm/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto kind = classify_manifest_path(c.path);
    const auto destination = install_destination(c.path);
    // Every row refuses the destination, whichever step fails.
    ASSERT_FALSE(destination.has_value());
    if (c.classify_error.empty()) {
      EXPECT_TRUE(kind.has_value());
      EXPECT_EQ(destination.error(), c.destination_error);
    } else {
      ASSERT_FALSE(kind.has_value());
      EXPECT_EQ(kind.error(), c.classify_error);
      // A classification error passes through `install_destination` word for word.
      EXPECT_EQ(destination.error(), c.classify_error);
    }
  }
}

// What the passes over a whole manifest take from `locate_manifest_path` is
// what the layout's own functions say of the same path.
TEST(ManifestLayoutTest, APlaceSaysWhatClassifyAndDestinationSay) {
  // Reuses rows from both earlier tests, including the backslash form and paths that classify only
  // as storage.
  const std::vector<std::string> paths = {
      "common-client/system/l2.exe",
      "common-client/system/seasonal/server.ini",
      "common-client/system/test/Server.ini",
      "common-client/system/mods/Effects/High/a/b.dat",
      "seasonal/system/x.dat",
      "mods/effects/high/x.dat",
      "common-client/system/Seasonal.txt",
      "common-client\\system\\l2.exe",
      "common-client/system/mods/effects",
      "common-client/system/mods/effects/high",
      "common-client/system/mods/effects/high/System/x.dat",
      "mods/effects/x.dat",
      "other/x.dat",
      "a//b",
      "common-client/system/Seasonal/x.dat",
      "common-client/system/mods",
      "seasonal/system/mods/x.dat",
      "mods/a/b/system/longterm/x",
  };
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    const auto place = locate_manifest_path(path);
    const auto kind = classify_manifest_path(path);
    const auto destination = install_destination(path);
    if (!place) {
      // Refused, or not yet in checked form.
      EXPECT_TRUE(!kind || check_client_relative_path(path) != path);
      continue;
    }
    ASSERT_TRUE(kind.has_value()) << kind.error();
    // The place must describe the same kind that classification gives.
    EXPECT_TRUE(place->is(*kind));
    // A place inside variant storage has no destination, matching the refusals above.
    if (place->variant_storage) {
      EXPECT_FALSE(destination.has_value());
    } else {
      ASSERT_TRUE(destination.has_value()) << destination.error();
      EXPECT_EQ(place->destination(), *destination);
    }
  }
}

}  // namespace
}  // namespace files_manifest
