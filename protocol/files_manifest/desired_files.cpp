/*
 * Builds the set of files the game folder must hold by laying the manifest's layers over each
 * other: common files, then one realm's, then each chosen modification option's. The manifest is
 * placed once into a vector, and every layer is a full walk over it through `apply_layer`. One
 * `CancellationPoints` is shared by all the walks of a build, so its count runs on across layers.
 * Each walk writes into one map keyed by the lower-cased destination, so a later layer replaces an
 * earlier one's file. Modification layers also record claims, so two groups cannot replace the
 * same destination.
 */
#include "files_manifest/desired_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <variant>
#include <vector>

#include "files_manifest/modification_catalogue.hpp"
#include "files_manifest/path_nesting.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace files_manifest {
namespace {

// None when the walk was stopped.
std::optional<bool> has_test_realm_files(const ManifestPlaces& files, CancellationPoints& points) {
  const ManifestPathKind test_realm = RealmVariant{"test"};
  for (const PlacedManifestFile& placed : files) {
    if (points.stop_here()) return std::nullopt;
    if (placed.place) {
      if (placed.place->is(test_realm)) return true;
      continue;
    }
    // A path that does not classify counts as no test file here; the first layer walk refuses it
    // afterwards with its own text.
    const auto kind = classify_manifest_path(*placed.path);
    if (kind && *kind == test_realm) return true;
  }
  return false;
}

// Every walk asks for a stop at each file and stops at the first file that
// does not classify. The files come placed, which spares each walk the work
// of placing them again; a file without a place gets its answer and its
// refusal's text from the layout's own functions.
std::expected<void, std::string> apply_layer(const ManifestPlaces& files, DesiredFiles& desired,
                                             const ManifestPathKind& layer,
                                             const std::optional<std::string>& claim_owner,
                                             DestinationClaims& claims,
                                             CancellationPoints& points) {
  for (const PlacedManifestFile& placed : files) {
    if (points.stop_here()) return manifest_work_cancelled();
    const std::string& path = *placed.path;
    const ManifestFile& file = *placed.file;
    std::string destination;
    if (placed.place) {
      // A placed file of this layer whose destination is a variant folder is refused with
      // `install_destination`'s own text, so the message is the same as for an unplaced path.
      if (!placed.place->is(layer)) continue;
      if (placed.place->variant_storage) {
        return std::unexpected(install_destination(path).error());
      }
      destination = placed.place->destination();
    } else {
      // An unplaced path that does not classify stops the whole walk, whichever layer it would
      // belong to. The common walk therefore reports it first.
      LAUNCHER_ASSIGN_OR_RETURN(const auto kind, classify_manifest_path(path));
      if (kind != layer) continue;
      LAUNCHER_ASSIGN_OR_RETURN(destination, install_destination(path));
    }
    // Only ASCII letters are lower-cased. For example, "Data/A.pak" and "data/a.pak" share one
    // key, and the later layer's file replaces the earlier one.
    std::string key = launcher::ascii_lowercase(destination);
    if (claim_owner) {
      // Claims are recorded only for modification layers. For example, if group "ui" has claimed a
      // key and group "hud" then installs the same key, the build is refused.
      const auto [claim, fresh] = claims.emplace(key, *claim_owner);
      if (!fresh) {
        return std::unexpected(
            fmt::format("Mods {} and {} both replace {}. Choose only one of them.", claim->second,
                        *claim_owner, destination));
      }
    }
    // The first layer comes mostly in key order: the hint spares it the search.
    desired.insert_or_assign(desired.end(), std::move(key),
                             DesiredFile{.destination = std::move(destination),
                                         .path = path,
                                         .hash = file.hash,
                                         .packed_hash = file.packed_hash,
                                         .raw_size = file.raw_size,
                                         .size = file.size,
                                         .critical = file.critical});
  }
  return {};
}

}  // namespace

std::expected<void, std::string> apply_manifest_layer(const ManifestFiles& files,
                                                      DesiredFiles& desired,
                                                      const ManifestPathKind& layer,
                                                      const std::optional<std::string>& claim_owner,
                                                      DestinationClaims& claims,
                                                      const CancellationCheck& cancelled) {
  CancellationPoints points(cancelled);
  // Unlike `build_desired_files`, this places the whole manifest anew on every call.
  return apply_layer(locate_manifest_files(files), desired, layer, claim_owner, claims, points);
}

std::expected<DesiredFiles, std::string> build_desired_files(const FilesManifest& manifest,
                                                             std::string_view realm_id,
                                                             const ModificationChoices& selections,
                                                             const CancellationCheck& cancelled) {
  // The same points are used for every walk below, so the check is asked once per 4096 files of
  // all the walks together.
  CancellationPoints points(cancelled);
  const ManifestPlaces places = locate_manifest_files(manifest.files);
  if (realm_id == "test") {
    const auto published = has_test_realm_files(places, points);
    // No answer means the check asked to stop during the search.
    if (!published) return manifest_work_cancelled();
    if (!*published) {
      return std::unexpected(std::string(
          "Test server files have not been published yet. Select Seasonal or Long term to play."));
    }
  }
  DesiredFiles desired;
  DestinationClaims claims;
  // Common files go in first, and the realm's files are laid over them. Neither layer has an
  // owner, so claims stay empty until the modification layers.
  LAUNCHER_TRY(apply_layer(places, desired, Common{}, std::nullopt, claims, points));
  LAUNCHER_TRY(apply_layer(places, desired, RealmVariant{std::string(realm_id)}, std::nullopt,
                           claims, points));

  // The catalogue is built from the same places, so a selection is checked against what this
  // manifest offers.
  const ModificationCatalogue catalogue = build_modification_catalogue(places);
  for (const auto& [group, option] : selections) {
    // An empty option means only the base files, so no layer is added. A group the catalogue does
    // not know is skipped just as silently.
    if (option.empty()) continue;
    const auto offered = catalogue.find(group);
    if (offered == catalogue.end()) continue;
    if (std::ranges::find(offered->second, option) == offered->second.end()) {
      return std::unexpected(fmt::format(
          "Mod {}/{} is no longer published. Choose another option in Customize client.", group,
          option));
    }
    // The group is the claim owner, so a clash message names two groups.
    LAUNCHER_TRY(apply_layer(places, desired, ModOption{group, option}, group, claims, points));
  }

  // The keys are in byte order; the check sorts them again only where that
  // differs from folder order.
  std::vector<std::string_view> keys;
  keys.reserve(desired.size());
  // The views point into the map's keys and stay valid because `desired` is not changed again
  // before it is returned.
  for (const auto& [key, file] : desired) keys.push_back(key);
  // Refuses a key that `first_path_inside_another` finds inside another key, a file and a folder
  // at one name, and quotes that key.
  if (const auto inside = first_path_inside_another(keys)) {
    return std::unexpected(
        fmt::format("File/directory conflict after applying overrides: {}.", *inside));
  }
  return desired;
}

}  // namespace files_manifest
