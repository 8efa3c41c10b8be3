/*
 * Gives the platform-independent part of App: each service call is gated on the services
 * registered at construction before it reaches the platform's do_ hook, and the data folder is
 * derived from the identifier.
 */
#include "shell/app.hpp"

#include <algorithm>

#include "platform/system_paths.hpp"
#include "support/try.hpp"

namespace launcher::inline shell {

App::App(std::vector<Service> services, std::string identifier)
    : services_(std::move(services)), identifier_(std::move(identifier)) {}

// A linear search over the few registered services; duplicates make no difference.
bool App::has_service(Service service) const {
  return std::find(services_.begin(), services_.end(), service) != services_.end();
}

std::expected<void, std::string> App::open_url(std::string_view url) {
  if (!has_service(Service::url_opener)) {
    return std::unexpected(std::string("the URL opener is not available"));
  }
  return do_open_url(url);
}

std::expected<std::optional<std::filesystem::path>, std::string> App::pick_folder(
    std::string_view title, const std::optional<std::filesystem::path>& start_folder) {
  if (!has_service(Service::folder_dialog)) {
    return std::unexpected(std::string("the folder dialog is not available"));
  }
  return do_pick_folder(title, start_folder);
}

// A failure to find the per-user data folder is passed back unchanged; nothing is created on disk.
std::expected<std::filesystem::path, std::string> App::app_data_dir() const {
  LAUNCHER_ASSIGN_OR_RETURN(const auto base, platform::user_data_dir());
  return base / identifier_;
}

}  // namespace launcher::inline shell
