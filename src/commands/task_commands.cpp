#include "commands/task_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "runtime/blocking_pool.hpp"
#include "state/persisted_state.hpp"
#include "state/state_snapshot.hpp"
#include "sync/sync_runner.hpp"

namespace launcher {
namespace {

constexpr std::string_view kUpdatingItself = "The updater is updating itself. Please wait.";

bool updating_launcher(LauncherContext& context) {
  return context.state.with([](const LauncherState& state) { return state.updating_launcher; });
}

// Saves a choice that is already in the state and on the page. When that
// fails no synchronisation starts, so the state must not keep saying one
// runs: the player would be locked out until a restart.
std::expected<void, std::string> save_choice(shell::App& app, LauncherContext& context) {
  auto saved = context.state.with([&](const LauncherState& state) {
    return save_persisted_state(context.app_data_dir, state);
  });
  if (saved) return {};
  update_state(app, context, [&](LauncherState& state) {
    state.ready = false;
    state.syncing = false;
    state.status = "Update failed: " + saved.error();
  });
  return saved;
}

}  // namespace

CommandResult launcher_full_check(const shell::AppHandle& app,
                                  const std::shared_ptr<LauncherContext>& context) {
  const auto realm =
      context->state.with([](const LauncherState& state) -> std::optional<std::string> {
        if (state.updating_launcher) return std::nullopt;
        return state.selected_realm;
      });
  if (!realm) return std::unexpected(std::string(kUpdatingItself));
  run_sync(app, context, *realm, true);
  return kJsonNull;
}

CommandResult launcher_select_realm(const shell::AppHandle& app,
                                    const std::shared_ptr<LauncherContext>& context,
                                    const std::string& realm_id) {
  if (updating_launcher(*context)) return std::unexpected(std::string(kUpdatingItself));
  const auto& realms = context->config.realms;
  if (std::none_of(realms.begin(), realms.end(),
                   [&](const Realm& realm) { return realm.id == realm_id; })) {
    return std::unexpected(std::string("Unknown realm."));
  }
  update_state(*app, *context, [&](LauncherState& state) {
    state.selected_realm = realm_id;
    state.ready = false;
    state.syncing = true;
  });
  if (auto saved = save_choice(*app, *context); !saved) return std::unexpected(saved.error());
  run_sync(app, context, realm_id, false);
  return snapshot_to_json(snapshot_state(*context));
}

CommandResult launcher_choose_install_dir(const shell::AppHandle& app,
                                          const std::shared_ptr<LauncherContext>& context) {
  if (updating_launcher(*context)) return std::unexpected(std::string(kUpdatingItself));
  auto picked = runtime::spawn_blocking([app] {
                  return app->pick_folder("Choose your Brackwater game folder");
                }).wait();
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return std::unexpected(picked->error());
  if (!**picked) return snapshot_to_json(snapshot_state(*context));
  const std::filesystem::path folder = std::move(***picked);

  const auto realm = context->state.with([&](LauncherState& state) -> std::optional<std::string> {
    // The dialog may have stayed open while a launcher update began.
    if (state.updating_launcher) return std::nullopt;
    state.install_dir = folder;
    const auto stored = state.modification_selections.find(install_dir_key(folder));
    state.modifications =
        stored == state.modification_selections.end() ? ModificationMap{} : stored->second;
    state.ready = false;
    state.syncing = true;
    return state.selected_realm;
  });
  if (!realm) return std::unexpected(std::string(kUpdatingItself));
  emit_state_update(*app, *context);
  if (auto saved = save_choice(*app, *context); !saved) return std::unexpected(saved.error());
  run_sync(app, context, *realm, false);
  return snapshot_to_json(snapshot_state(*context));
}

CommandResult launcher_apply_modifications(const shell::AppHandle& app,
                                           const std::shared_ptr<LauncherContext>& context,
                                           const std::map<std::string, std::string>& selections) {
  const auto accepted =
      context->state.with([&](LauncherState& state) -> std::expected<std::string, std::string> {
        if (state.syncing)
          return std::unexpected(std::string("Wait for the current update to finish first."));
        if (!state.install_dir)
          return std::unexpected(std::string("Choose your game folder first."));
        ModificationMap chosen;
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
        state.modification_selections.insert_or_assign(install_dir_key(*state.install_dir), chosen);
        state.modifications = std::move(chosen);
        state.ready = false;
        state.syncing = true;
        return state.selected_realm;
      });
  if (!accepted) return std::unexpected(accepted.error());
  emit_state_update(*app, *context);
  if (auto saved = save_choice(*app, *context); !saved) return std::unexpected(saved.error());
  const std::string realm =
      context->state.with([](const LauncherState& state) { return state.selected_realm; });
  run_sync(app, context, realm, false);
  return snapshot_to_json(snapshot_state(*context));
}

}  // namespace launcher
