#include "commands/task_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "runtime/blocking_pool.hpp"
#include "state/persisted_state.hpp"
#include "state/state_snapshot.hpp"
#include "support/try.hpp"
#include "sync/sync_runner.hpp"

namespace launcher::inline commands {
namespace {

constexpr std::string_view kUpdatingItself = "The updater is updating itself. Please wait.";

// The job a command asked for (a choice's once it is stored and saved), or
// why the command was refused.
using SyncRequestOrRefusal = std::expected<SyncRequest, std::string>;

bool updating_launcher(LauncherContext& context) {
  return context.state.with([](const LauncherState& state) { return state.updating_launcher; });
}

// What a choice command found before it changed the state.
struct ChoiceStart {
  JobPhase phase = {};
  std::uint64_t job_generation = 0;
};

std::uint64_t job_generation(LauncherContext& context) {
  return context.sync_control.with(
      [](const SyncControl& control) { return control.job_generation; });
}

// Saves a choice that is already in the state and on the page. When that
// fails the file still holds the choices from before, so the state goes back
// to them and a job that was running runs on: the page must neither offer a
// second choice in the middle of a job nor stay locked when none runs.
// `take_back` restores what of the choice is still this command's own; the
// flags are its own unless a job has been asked for since or has ended, or
// the launcher's own update has begun (each sets them itself then).
std::expected<void, std::string> save_choice(LauncherContext& context, const ChoiceStart& start,
                                             const std::function<void(LauncherState&)>& take_back) {
  // Read apart from the state lock: the two are never held together.
  const bool no_job_since = job_generation(context) == start.job_generation;
  // Written after the lock is released; what is taken back is taken back in
  // a hold of its own, from whatever the state holds by then.
  const auto taken = context.state.with(
      [&](const LauncherState& state) { return context.state_file.take(state); });
  auto saved = context.state_file.write(context.app_data_dir, taken);
  if (saved) return saved;
  context.state.with([&](LauncherState& state) {
    take_back(state);
    if (no_job_since) state.take_back_job(start.phase);
    state.status = "Update failed: " + saved.error();
  });
  emit_state_update(context);
  return saved;
}

// Makes the choice in `turn`, so that no other choice comes between its
// change of the state and its request of a job, then runs that job. The job
// alone runs outside the turn: a later choice supersedes it without waiting
// for it.
std::expected<void, std::string> sync_in_turn(const runtime::TurnOrder::Turn& turn,
                                              const std::function<SyncRequestOrRefusal()>& choose) {
  LAUNCHER_ASSIGN_OR_RETURN(auto request, turn.run(choose));
  run_sync(std::move(request));
  return {};
}

SyncRequestOrRefusal choose_realm(const std::shared_ptr<LauncherContext>& context,
                                  const std::string& realm_id) {
  if (updating_launcher(*context)) return std::unexpected(std::string(kUpdatingItself));
  const auto& realms = context->config.realms;
  if (std::none_of(realms.begin(), realms.end(),
                   [&](const Realm& realm) { return realm.id == realm_id; })) {
    return std::unexpected(std::string("Unknown realm."));
  }
  ChoiceStart start{.job_generation = job_generation(*context)};
  std::string previous_realm;
  update_state(*context, [&](LauncherState& state) {
    start.phase = state.phase();
    previous_realm = std::exchange(state.selected_realm, realm_id);
    state.begin_job();
  });
  LAUNCHER_TRY(save_choice(*context, start, [&](LauncherState& state) {
    if (state.selected_realm == realm_id) state.selected_realm = previous_realm;
  }));
  return request_sync(context, realm_id, false);
}

SyncRequestOrRefusal choose_install_dir(const std::shared_ptr<LauncherContext>& context,
                                        const std::filesystem::path& folder) {
  ChoiceStart start{.job_generation = job_generation(*context)};
  std::optional<std::filesystem::path> previous_folder;
  ModificationMap previous_modifications;
  const auto realm = context->state.with([&](LauncherState& state) -> std::optional<std::string> {
    // The dialog may have stayed open while a launcher update began.
    if (state.updating_launcher) return std::nullopt;
    start.phase = state.phase();
    previous_folder = std::exchange(state.install_dir, folder);
    const auto stored = state.modification_selections.find(install_dir_key(folder));
    previous_modifications = std::exchange(
        state.modifications,
        stored == state.modification_selections.end() ? ModificationMap{} : stored->second);
    state.begin_job();
    return state.selected_realm;
  });
  if (!realm) return std::unexpected(std::string(kUpdatingItself));
  emit_state_update(*context);
  LAUNCHER_TRY(save_choice(*context, start, [&](LauncherState& state) {
    if (state.install_dir != folder) return;
    state.install_dir = previous_folder;
    state.modifications = previous_modifications;
  }));
  return request_sync(context, *realm, false);
}

SyncRequestOrRefusal choose_modifications(const std::shared_ptr<LauncherContext>& context,
                                          const std::map<std::string, std::string>& selections) {
  ChoiceStart start{.job_generation = job_generation(*context)};
  std::string folder_key;
  ModificationMap chosen;
  ModificationMap previous_modifications;
  std::optional<ModificationMap> previous_stored;
  LAUNCHER_TRY(context->state.with([&](LauncherState& state) -> std::expected<void, std::string> {
    if (state.syncing) return std::unexpected(std::string(kWaitForTheCurrentUpdate));
    if (!state.install_dir) return std::unexpected(std::string("Choose your game folder first."));
    for (const auto& [group, option] : selections) {
      if (option.empty()) continue;
      const auto offered = state.available_modifications.find(group);
      if (offered == state.available_modifications.end() ||
          std::find(offered->second.begin(), offered->second.end(), option) ==
              offered->second.end()) {
        return std::unexpected(fmt::format("Unknown customization {}/{}.", group, option));
      }
      chosen.emplace(group, option);
    }
    start.phase = state.phase();
    folder_key = install_dir_key(*state.install_dir);
    if (const auto stored = state.modification_selections.find(folder_key);
        stored != state.modification_selections.end()) {
      previous_stored = stored->second;
    }
    state.modification_selections.insert_or_assign(folder_key, chosen);
    previous_modifications = std::exchange(state.modifications, chosen);
    state.begin_job();
    return {};
  }));
  emit_state_update(*context);
  LAUNCHER_TRY(save_choice(*context, start, [&](LauncherState& state) {
    if (state.modifications == chosen) state.modifications = previous_modifications;
    const auto stored = state.modification_selections.find(folder_key);
    if (stored == state.modification_selections.end() || stored->second != chosen) return;
    if (previous_stored) {
      stored->second = *previous_stored;
    } else {
      state.modification_selections.erase(stored);
    }
  }));
  const std::string realm =
      context->state.with([](const LauncherState& state) { return state.selected_realm; });
  return request_sync(context, realm, false);
}

// Where the folder dialog opens: the game folder, or the nearest folder above
// it that still exists, so that the player starts from where the game is.
std::optional<std::filesystem::path> nearest_existing_folder(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  for (std::filesystem::path at = *folder; !at.empty(); at = at.parent_path()) {
    std::error_code error;
    if (std::filesystem::is_directory(at, error)) return at;
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

}  // namespace

CommandResult launcher_full_check(const std::shared_ptr<LauncherContext>& context,
                                  const runtime::TurnOrder::Turn& turn) {
  // In the order too: the realm it checks is the one the state shows when
  // its job becomes the newest.
  LAUNCHER_TRY(sync_in_turn(turn, [&]() -> SyncRequestOrRefusal {
    const auto realm =
        context->state.with([](const LauncherState& state) -> std::optional<std::string> {
          if (state.updating_launcher) return std::nullopt;
          return state.selected_realm;
        });
    if (!realm) return std::unexpected(std::string(kUpdatingItself));
    return request_sync(context, *realm, true);
  }));
  return kJsonNull;
}

CommandResult launcher_select_realm(const std::shared_ptr<LauncherContext>& context,
                                    const std::string& realm_id,
                                    const runtime::TurnOrder::Turn& turn) {
  LAUNCHER_TRY(sync_in_turn(turn, [&] { return choose_realm(context, realm_id); }));
  return snapshot_to_json(snapshot_state(*context));
}

CommandResult launcher_choose_install_dir(const std::shared_ptr<LauncherContext>& context,
                                          const FolderPicker& pick_folder) {
  std::optional<std::filesystem::path> current;
  const bool updating = context->state.with([&](const LauncherState& state) {
    current = state.install_dir;
    return state.updating_launcher;
  });
  if (updating) return std::unexpected(std::string(kUpdatingItself));
  LAUNCHER_ASSIGN_OR_RETURN(auto picked, runtime::spawn_blocking([pick_folder, current] {
                                           return pick_folder("Choose your Brackwater game folder",
                                                              nearest_existing_folder(current));
                                         }).wait_result());
  if (!picked) return snapshot_to_json(snapshot_state(*context));
  const std::filesystem::path folder = std::move(*picked);
  LAUNCHER_TRY(storable_install_dir(folder));

  // The folder is chosen when the player confirms it, so that is where this
  // choice takes its place among the others: the choices made while the
  // dialog stayed open came before it, and none of them waited for it.
  const runtime::TurnOrder::Turn turn = context->choice_order.take();
  LAUNCHER_TRY(sync_in_turn(turn, [&] { return choose_install_dir(context, folder); }));
  return snapshot_to_json(snapshot_state(*context));
}

CommandResult launcher_apply_modifications(const std::shared_ptr<LauncherContext>& context,
                                           const std::map<std::string, std::string>& selections,
                                           const runtime::TurnOrder::Turn& turn) {
  LAUNCHER_TRY(sync_in_turn(turn, [&] { return choose_modifications(context, selections); }));
  return snapshot_to_json(snapshot_state(*context));
}

}  // namespace launcher::inline commands
