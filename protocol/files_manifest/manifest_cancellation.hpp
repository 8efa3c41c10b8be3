#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace files_manifest {

// Asked now and then during the passes over a manifest; true stops the pass.
// A sync job gives its token's state, so that Stop ends it even while a large
// files.xml is being read.
using CancellationCheck = std::function<bool()>;

// The error of a pass that its check stopped. The player never sees it: the
// caller that stopped the pass knows that from its own token.
inline constexpr std::string_view kManifestWorkCancelled = "The work on files.xml was cancelled.";

[[nodiscard]] inline std::unexpected<std::string> manifest_work_cancelled() {
  return std::unexpected(std::string(kManifestWorkCancelled));
}

// Asks the check once every few thousand units of work (attributes, elements,
// files), so that asking costs little beside the work and a stop is still
// noticed within a few milliseconds.
class CancellationPoints {
 public:
  // The check is referred to, not copied: one pass makes a set of points per
  // tag it reads. It must outlive the points, so a temporary is refused.
  explicit CancellationPoints(const CancellationCheck& check) : check_(&check) {}
  explicit CancellationPoints(CancellationCheck&&) = delete;

  // One more unit of work; true when the pass must stop before it.
  bool stop_here() { return ++units_ % kUnitsPerCheck == 0 && *check_ && (*check_)(); }

 private:
  static constexpr std::size_t kUnitsPerCheck = 4096;
  const CancellationCheck* check_;
  std::size_t units_ = 0;
};

}  // namespace files_manifest
