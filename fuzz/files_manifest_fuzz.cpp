// Feeds arbitrary bytes to the files.xml reader. Besides not crashing, what
// the reader accepts must satisfy what the launcher relies on afterwards.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/desired_files.hpp"
#include "files_manifest/manifest_layout.hpp"
#include "files_manifest/manifest_reader.hpp"
#include "files_manifest/manifest_validation.hpp"
#include "files_manifest/modification_catalogue.hpp"

namespace {

// Aborting instead of returning makes the fuzzing engine record the current input as a failing
// case and print which invariant it broke.
void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace files_manifest;
  // The bytes are only viewed, not copied, so the body may hold any byte, including zeros, and
  // need not be terminated.
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = parse_files_manifest(body);
  if (!manifest) {
    require(!manifest.error().empty(), "a refusal has a text");
    return 0;
  }
  require(validate_manifest(*manifest).has_value(), "an accepted manifest is valid");
  for (const auto& [path, file] : manifest->files) {
    // Keys must already be in checked form: checking one returns it unchanged, so no key holds a
    // backslash.
    require(check_client_relative_path(path) == path, "keys are normalised client paths");
    require(install_destination(path).has_value(), "every key has a destination");
  }
  const auto catalogue = build_modification_catalogue(manifest->files);
  ModificationChoices choices;
  for (const auto& [group, options] : catalogue) {
    require(!options.empty(), "an offered group has an option");
    // The last option of each group gives a non-empty selection, so the modification layers and
    // their claims are exercised, not only the common and realm layers.
    choices[group] = options.back();
  }
  for (const std::string_view realm : {"seasonal", "longterm", "test"}) {
    for (const ModificationChoices& selection : {ModificationChoices{}, choices}) {
      const auto desired = build_desired_files(*manifest, realm, selection);
      // Refusals such as an unpublished test realm or two mods replacing one file are allowed
      // outcomes; only an accepted file set is held to the invariants.
      if (!desired) continue;
      for (const auto& [key, file] : *desired) {
        require(check_client_relative_path(file.destination) == file.destination,
                "destinations are client paths");
        // `file.path` is the manifest key the entry was built from, so it must be one of the
        // manifest's files.
        require(manifest->files.contains(file.path), "desired files come from the manifest");
      }
    }
  }
  return 0;
}
