#include "sync/sync_runner.hpp"

#include <exception>

#include "platform/free_memory.hpp"
#include "state/state_snapshot.hpp"
#include "sync/sync_job.hpp"

namespace launcher::inline sync {

bool is_current_job(LauncherContext& context, const std::uint64_t generation) {
  return context.sync_control.with(
      [generation](const SyncControl& control) { return control.job_generation == generation; });
}

void run_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
              const bool full_check) {
  runtime::CancellationToken token;
  // Cancelling the previous token in the same hold that advances the
  // generation means every job that is no longer current is cancelled.
  const std::uint64_t generation = context->sync_control.with([&token](SyncControl& control) {
    if (control.cancel_token) control.cancel_token->cancel();
    control.job_generation += 1;
    control.cancel_token = token;
    return control.job_generation;
  });

  const runtime::UpdateLock::Guard update_guard = context->update_lock.lock();
  if (!is_current_job(*context, generation)) return;

  SyncResult<> result = sync_cancelled();
  if (!token.is_cancelled()) {
    update_state(*context, [](LauncherState& state) {
      state.syncing = true;
      state.ready = false;
      state.progress.reset();
      state.operation.reset();
      state.download.reset();
      state.status = "Fetching files.xml...";
    });
    try {
      result = perform_sync(context, token, realm, full_check);
    } catch (const std::exception& error) {
      // The job's end must reach the state, or it would stay "syncing".
      result = sync_error_message(error.what());
    }
    platform::release_free_memory();
  }
  if (result || !is_current_job(*context, generation)) return;
  const std::string status = result.error().is_cancelled()
                                 ? std::string("Update cancelled.")
                                 : "Update failed: " + fmt_sync_error(result.error());
  update_state(*context, [&status](LauncherState& state) {
    state.ready = false;
    state.syncing = false;
    state.download.reset();
    state.operation.reset();
    state.status = status;
  });
}

}  // namespace launcher::inline sync
