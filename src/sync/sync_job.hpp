#pragma once

#include <memory>
#include <string>

#include "runtime/cancellation.hpp"
#include "state/launcher_state.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// How a job that ran to its end leaves the page: the folder is ready, with
// these progress, counts and status.
struct SyncSuccess {
  Progress progress;
  LastSync last_sync;
  std::string status;
};

// One synchronisation of the game folder with files.xml for `realm`: fetch
// and read files.xml, refresh the selections, check the folder, download
// what is missing or changed and remove stale files. Retries twice when the
// hosted files do not match files.xml yet. The success is not written to the
// state here: the runner shows it as it lets the update lock go.
[[nodiscard]] SyncResult<SyncSuccess> perform_sync(const std::shared_ptr<LauncherContext>& context,
                                                   const runtime::CancellationToken& token,
                                                   const std::string& realm, bool full_check);

}  // namespace launcher::inline sync
