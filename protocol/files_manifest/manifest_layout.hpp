#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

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
std::expected<ManifestPathKind, std::string> classify_manifest_path(std::string_view path);

// The client-relative path the file is installed at (case as written). The
// folders that hold variants ("system/seasonal/", "system/longterm/",
// "system/test/", "system/mods/", in any case) are never destinations.
std::expected<std::string, std::string> install_destination(std::string_view path);

}  // namespace files_manifest
