/*
 * Builds the running launcher at start-up. It parses the configuration text, clears what
 * interrupted updates left, applies the stored choices to the initial state and registers one
 * shared LauncherContext with the shell. It then creates the hidden main window and spawns the
 * version check and, unless the game folder was refused, the start-up sync. A configuration,
 * app-data or first-save failure stops the process through fatal_stop, and only the window's error
 * is returned. The window and publisher callbacks hold the application weakly, so after it is gone
 * they do nothing.
 */
#include "app/setup.hpp"

#include <fmt/format.h>

#include "app/fatal_stop.hpp"
#include "app/navigation.hpp"
#include "app/stale_helpers.hpp"
#include "commands/startup_sync.hpp"
#include "launch/launch_log.hpp"
#include "platform/system_paths.hpp"
#include "runtime/tasks.hpp"
#include "self_update/version_check.hpp"
#include "state/persisted_state.hpp"
#include "state/unreadable_state_file.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "sync/root_certificates.hpp"

namespace launcher::inline app {
namespace {

// The authorities the web view trusts beside the system's roots: those the
// build was given, and those a test tool added at run time, as for the HTTPS
// clients.
std::string extra_authorities() {
  std::string pem(compiled_extra_root_certificates());
  // The compiled PEM comes first; the run-time block follows after a newline so the two
  // certificate bodies never run together on one line.
  if (const auto added = extra_root_certificates()) pem += "\n" + *added;
  return pem;
}

shell::WindowOptions main_window_options(const shell::AppHandle& app,
                                         const LauncherConfig& config) {
  // A weak pointer, so the callbacks stored in the window do not keep the application alive; each
  // locks it per call and skips the work if it has ended.
  const std::weak_ptr<shell::App> weak_app = app;
  return shell::WindowOptions{
      .label = "main",
      .page = "index.html",
      .title = "Brackwater Launcher",
      .width = 1024,
      .height = 660,
      .centered = true,
      .resizable = false,
      .maximizable = false,
      .decorations = false,
      .transparent = true,
      .visible = false,
      .on_navigation =
          [weak_app, hosts = allowed_hosts_of(config.home_page, config.updater_base_url)](
              std::string_view url) {
            // on_navigation checks the URL against the hosts of the home page and updater base
            // URL; a URL it refuses is passed to the application's open_url, whose result is
            // ignored.
            return on_navigation(url, hosts, [&weak_app](std::string_view refused) {
              if (const auto shell_app = weak_app.lock()) (void)shell_app->open_url(refused);
            });
          },
      .on_page_load =
          [weak_app](shell::PageLoadEvent event) {
            if (const auto shell_app = weak_app.lock()) on_page_load(*shell_app, event);
          },
      .extra_authorities = extra_authorities(),
      .trusted_origins = {config.home_page, config.updater_base_url},
  };
}

}  // namespace

Publisher page_publisher(const shell::AppHandle& app) {
  // A page that cannot be reached now gets the next snapshot instead.
  return [weak_app = std::weak_ptr<shell::App>(app)](std::string_view event,
                                                     const std::string& payload_json) {
    if (const auto shell_app = weak_app.lock()) (void)shell_app->emit(event, payload_json);
  };
}

std::shared_ptr<LauncherContext> launcher_context(shell::App& app) {
  return app.managed_state().get<LauncherContext>();
}

// The executable path comes from the platform at call time; the event tap is empty, so events
// reach only the page.
LauncherEnvironment default_environment() {
  return {.config_text = std::string(compiled_launcher_config_text()),
          .executable_path = platform::current_executable_path,
          .release_url = std::string(launcher_release_url()),
          .event_tap = {}};
}

StartupState startup_state(const LauncherConfig& config,
                           const std::optional<PersistedState>& stored,
                           const std::optional<std::filesystem::path>& executable_path) {
  StartupState result;
  LauncherState& state = result.state;
  // A stored realm is kept only while the configuration still lists its id; otherwise the state's
  // default selection stays.
  if (stored && stored->selected_realm) {
    for (const Realm& realm : config.realms) {
      if (realm.id == *stored->selected_realm) state.selected_realm = realm.id;
    }
  }
  if (stored && stored->install_dir)
    state.install_dir = std::filesystem::path(*stored->install_dir);
  if (stored) state.modification_selections = stored->modification_selections;
  // No stored game folder: the file is written at once, and the launcher's own folder is tried.
  // For example, /opt/brackwater/launcher gives /opt/brackwater; if storable_install_dir rejects
  // it, its error becomes the status, the job ends unready and no start-up sync runs. Without an
  // executable path or parent, the folder stays unset but sync still runs.
  if (!state.install_dir) {
    result.write_now = true;
    if (executable_path && executable_path->has_parent_path()) {
      std::filesystem::path own_folder = executable_path->parent_path();
      if (auto storable = storable_install_dir(own_folder); storable) {
        state.install_dir = std::move(own_folder);
      } else {
        state.status = std::move(storable.error());
        state.end_job_unready();
        result.sync_now = false;
      }
    }
  }
  // The modifications shown are those stored under this folder's key; a folder with no entry keeps
  // the state's initial ones.
  if (state.install_dir) {
    const auto entry = state.modification_selections.find(install_dir_key(*state.install_dir));
    if (entry != state.modification_selections.end()) state.modifications = entry->second;
  }
  return result;
}

std::expected<void, std::string> setup(const shell::AppHandle& app,
                                       const LauncherEnvironment& environment) {
  auto config = load_launcher_config_text(environment.config_text);
  if (!config) fatal_stop("failed to parse launcher.config.json: " + debug_quoted(config.error()));

  auto app_data_dir = app->app_data_dir();
  if (!app_data_dir) fatal_stop("app data dir must be resolvable: " + app_data_dir.error());

  // An environment without a path function gives no executable, so the own-folder default and the
  // cleanup beside the executable are skipped.
  const std::optional<std::filesystem::path> executable =
      environment.executable_path ? environment.executable_path() : std::nullopt;
  // Cleanup runs before the state is read, while no helper of this launcher exists yet.
  remove_stale_update_files(*app_data_dir, executable);

  const std::optional<PersistedState> stored = read_or_set_aside_persisted_state(*app_data_dir);
  StartupState start = startup_state(*config, stored, executable);
  if (start.write_now) {
    if (auto saved = save_persisted_state(*app_data_dir, start.state); !saved) {
      fatal_stop("failed to persist initial launcher state: " + debug_quoted(saved.error()));
    }
  }

  shell::WindowOptions window_options = main_window_options(app, *config);
  Publisher publisher = page_publisher(app);
  if (environment.event_tap) {
    // The tap sees each event before the page does.
    publisher = [page = std::move(publisher), tap = environment.event_tap](
                    std::string_view event, const std::string& payload_json) {
      tap(event, payload_json);
      page(event, payload_json);
    };
  }
  // The folder is copied into the writer here because app_data_dir is moved into the context just
  // below.
  LaunchLogWriter launch_log = [folder = *app_data_dir](std::string_view message) {
    append_launch_log(folder, message);
  };
  auto context = std::make_shared<LauncherContext>(std::move(*config), std::move(*app_data_dir),
                                                   std::move(start.state), std::move(publisher),
                                                   executable, std::move(launch_log));
  // Registered before the window exists and before the tasks start, so launcher_context finds it
  // from then on.
  app->managed_state().manage(context);
  // A window failure returns with the context still registered and no background task spawned.
  LAUNCHER_TRY(app->create_window(std::move(window_options)));

  VersionCheckOptions version_check = default_version_check_options();
  version_check.release_url = environment.release_url;
  runtime::spawn("check_launcher_version",
                 [context, version_check] { check_launcher_version(context, version_check); });
  // The version check always runs; the sync only when startup_state allowed it.
  if (start.sync_now) runtime::spawn("startup_sync", [context] { startup_sync(context); });
  return {};
}

}  // namespace launcher::inline app
