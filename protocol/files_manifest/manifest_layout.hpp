#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "files_manifest/files_manifest.hpp"

namespace files_manifest {

// Where a manifest path belongs. The same kinds name the layers of the desired
// file set.
struct Common {
  bool operator==(const Common&) const = default;
};
struct RealmVariant {
  std::string realm;  // "seasonal", "longterm" or "test"
  bool operator==(const RealmVariant&) const = default;
};
struct ModOption {
  std::string group;   // as written in the path
  std::string option;  // as written in the path
  bool operator==(const ModOption&) const = default;
};
using ManifestPathKind = std::variant<Common, RealmVariant, ModOption>;

// Common files lie under "common-client/", a realm's own files under
// "common-client/system/{realm}/", a modification option's under
// "common-client/system/mods/{group}/{option}/"; "{realm}/" and
// "mods/{group}/{option}/" at the top are the older forms. Prefixes are
// compared with case.
[[nodiscard]] std::expected<ManifestPathKind, std::string> classify_manifest_path(
    std::string_view path);

// The client-relative path the file is installed at (case as written). The
// folders that hold variants ("system/seasonal/", "system/longterm/",
// "system/test/", "system/mods/", in any case) are never destinations.
[[nodiscard]] std::expected<std::string, std::string> install_destination(std::string_view path);

// What `classify_manifest_path` and `install_destination` say of one path, as
// views into it, for the passes that place every file of a manifest: they
// copy nothing for a path that is placed.
struct ManifestPlace {
  enum class Layer { common, realm, mod_option };
  Layer layer = Layer::common;
  std::string_view realm = {};   // of a realm file
  std::string_view group = {};   // of a modification file
  std::string_view option = {};  // of a modification file
  // The destination is "system/" followed by `destination_rest` when
  // `below_system`, else `destination_rest` alone.
  bool below_system = false;
  std::string_view destination_rest = {};
  // The destination lies in a folder that holds variants, so
  // `install_destination` refuses the path that `classify_manifest_path` accepts.
  bool variant_storage = false;

  std::string destination() const;
  // Whether the path belongs to `kind`, as `classify_manifest_path(path) == kind`.
  bool is(const ManifestPathKind& kind) const;
};

// The place of a path that is already a checked manifest key (it passes
// `check_client_relative_path` unchanged, so it holds no backslash) and that
// `classify_manifest_path` accepts; none for any other, whose answer and
// refusal `classify_manifest_path` and `install_destination` give.
std::optional<ManifestPlace> locate_manifest_path(std::string_view path);

// A file of a manifest and the place of its key.
struct PlacedManifestFile {
  const std::string* path = nullptr;
  const ManifestFile* file = nullptr;
  std::optional<ManifestPlace> place = {};  // as `locate_manifest_path(*path)`
};

// Every file of `files` in their order, placed: worked out once for all the
// walks of one pass, which then go over a vector and not the tree. It refers
// to the files.
using ManifestPlaces = std::vector<PlacedManifestFile>;
ManifestPlaces locate_manifest_files(const ManifestFiles& files);

// `text` is the folder `lower_folder` (all lower-case ASCII) or lies inside
// it, with the case of ASCII letters in `text` ignored.
bool is_in_folder_ignoring_case(std::string_view text, std::string_view lower_folder);

}  // namespace files_manifest
