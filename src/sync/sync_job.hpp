#pragma once

#include <memory>
#include <string>

#include "runtime/cancellation.hpp"
#include "state/launcher_state.hpp"
#include "sync/sync_error.hpp"

namespace launcher::inline sync {

// One synchronisation of the game folder with files.xml for `realm`: fetch
// and read files.xml, refresh the selections, check the folder, download
// what is missing or changed, remove stale files, and write the success
// state. Retries twice when the hosted files do not match files.xml yet.
// On success the final state is already written.
[[nodiscard]] SyncResult<> perform_sync(const std::shared_ptr<LauncherContext>& context,
                                        const runtime::CancellationToken& token,
                                        const std::string& realm, bool full_check);

}  // namespace launcher::inline sync
