#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/cancellation.hpp"
#include "state/launcher_state.hpp"

namespace launcher::inline sync {

// A synchronisation that has been asked for and is the newest from then on,
// until `run_sync` runs it.
struct [[nodiscard]] SyncRequest {
  std::shared_ptr<LauncherContext> context;
  runtime::CancellationToken token{};
  std::uint64_t generation = 0;
  std::string realm;
  bool full_check = false;
};

// The newest request wins: asking cancels the job before it. A caller that
// has just changed what a job is for asks in the same turn of the context's
// choice order, so that no other request can come between the two.
SyncRequest request_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
                         bool full_check);

// Waits for the update lock and runs the job unless a newer request came
// meanwhile. Returns when the job has ended, or at once after the wait when
// it was superseded. Outcomes reach the page only through the state.
void run_sync(SyncRequest request);

// Both of the above.
void run_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
              bool full_check);

// Whether `generation` is still the newest request's.
bool is_current_job(LauncherContext& context, std::uint64_t generation);

}  // namespace launcher::inline sync
