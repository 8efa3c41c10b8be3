#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::inline config {

struct Realm {
  std::string id;
  std::string label;
  std::string info_url;  // the realm's information page resolved against updater_base_url
  std::vector<std::string> launch_arguments;
};

struct LauncherConfig {
  std::string home_page;
  std::string updater_base_url;
  std::string manifest_url;  // as written; may be empty
  std::vector<Realm> realms;
};

// One realm as launcher.config.json writes it, before it is completed.
struct RawRealm {
  std::optional<std::string> id;
  std::optional<std::string> label;
  std::optional<std::string> info_page;
  std::optional<std::string> launch_executable;
  std::optional<std::vector<std::string>> launch_arguments;
};

// launcher.config.json as written, before it is completed.
struct RawConfig {
  std::optional<std::string> home_page;
  std::optional<std::string> updater_base_url;
  std::optional<std::string> manifest_url;
  std::optional<std::vector<RawRealm>> realms;
};

// The realm as the launcher uses it, with its information page resolved
// against `base_url`; nothing when the realm cannot be shown.
std::optional<Realm> normalize_realm(const RawRealm& raw, std::string_view base_url);

// The JSON text compiled into the program, byte for byte.
std::string_view compiled_launcher_config_text();

// Built-in stand-ins for a missing or unusable "homePage" / "updaterBaseUrl".
std::string_view default_home_page();
std::string_view default_updater_base_url();

// The launcher's own release on the update host: its description, and the
// executable's address when the description names none.
std::string_view launcher_release_url();
std::string_view launcher_download_url();

// Reads and completes the compiled-in configuration.
[[nodiscard]] std::expected<LauncherConfig, std::string> load_launcher_config();

// The same for another text (the headless driver's configuration file).
[[nodiscard]] std::expected<LauncherConfig, std::string> load_launcher_config_text(
    std::string_view text);

}  // namespace launcher::inline config
