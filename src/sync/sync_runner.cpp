#include "sync/sync_runner.hpp"

#include <exception>
#include <optional>

#include "platform/free_memory.hpp"
#include "state/state_snapshot.hpp"
#include "sync/sync_job.hpp"

namespace launcher::inline sync {
namespace {

using UpdateGuard = std::optional<runtime::UpdateLock::Guard>;

// Shows the job's success unless it has been stopped or superseded by now.
// The update lock is let go in the same hold of the state: whoever sees
// "ready" finds the lock free, and a newer job, which needs the lock before
// it writes its start, still writes it after this end.
bool show_success(LauncherContext& context, const runtime::CancellationToken& token,
                  const SyncSuccess& success, UpdateGuard& update) {
  return context.state.with([&](LauncherState& state) {
    if (token.is_cancelled()) return false;
    state.end_job_ready();
    state.operation.reset();
    state.download.reset();
    state.progress = success.progress;
    state.last_sync = success.last_sync;
    state.status = success.status;
    update.reset();
    return true;
  });
}

void show_failure(LauncherContext& context, const SyncError& error) {
  const std::string status = error.is_cancelled() ? std::string("Update cancelled.")
                                                  : "Update failed: " + fmt_sync_error(error);
  update_state(context, [&status](LauncherState& state) {
    state.end_job_unready();
    state.download.reset();
    state.operation.reset();
    state.status = status;
  });
}

}  // namespace

bool is_current_job(LauncherContext& context, const std::uint64_t generation) {
  return context.sync_control.with(
      [generation](const SyncControl& control) { return control.job_generation == generation; });
}

SyncRequest request_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
                         const bool full_check) {
  SyncRequest request{.context = context, .realm = realm, .full_check = full_check};
  // Cancelling the previous token in the same hold that advances the
  // generation means every job that is no longer current is cancelled.
  request.generation = context->sync_control.with([&request](SyncControl& control) {
    if (control.cancel_token) control.cancel_token->cancel();
    control.job_generation += 1;
    control.cancel_token = request.token;
    return control.job_generation;
  });
  return request;
}

void run_sync(SyncRequest request) {
  LauncherContext& context = *request.context;
  const runtime::CancellationToken& token = request.token;
  UpdateGuard update(context.update_lock.lock());
  if (!is_current_job(context, request.generation)) return;

  if (token.is_cancelled()) {
    show_failure(context, SyncError::cancelled());
    return;
  }
  update_state(context, [](LauncherState& state) {
    state.begin_job();
    state.progress.reset();
    state.operation.reset();
    state.download.reset();
    state.status = "Fetching files.xml...";
  });
  SyncResult<SyncSuccess> result = sync_cancelled();
  try {
    result = perform_sync(request.context, token, request.realm, request.full_check);
  } catch (const std::exception& error) {
    // The job's end must reach the state, or it would stay "syncing".
    result = sync_error_message(error.what());
  }
  if (result && show_success(context, token, *result, update)) {
    emit_state_update(context);
  } else if (is_current_job(context, request.generation)) {
    show_failure(context, result ? SyncError::cancelled() : result.error());
  }
  update.reset();
  // Only now: the page and a launcher update need not wait for it.
  platform::release_free_memory();
}

void run_sync(const std::shared_ptr<LauncherContext>& context, const std::string& realm,
              const bool full_check) {
  run_sync(request_sync(context, realm, full_check));
}

}  // namespace launcher::inline sync
