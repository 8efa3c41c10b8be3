#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "state/launcher_state.hpp"

namespace launcher::inline sync {

// The one way a synchronisation starts. The newest call wins: it cancels the
// job before it, waits for the update lock, and runs unless a newer call came
// meanwhile. Returns when its job has ended, or at once after the wait when
// it was superseded. Outcomes reach the page only through the state.
void run_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
              bool full_check);

// Whether `generation` is still the newest call's.
bool is_current_job(LauncherContext& context, std::uint64_t generation);

}  // namespace launcher::inline sync
