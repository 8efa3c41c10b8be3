/*
 * Builds the application description from the compiled-in identifier and version and a fixed
 * product name, with no security policy or page files; it never fails.
 */
#include "lib/app_context.hpp"

#include "state/launcher_version.hpp"

namespace launcher {

std::expected<shell::AppContext, std::string> generate_app_context() {
  return shell::AppContext{
      .identifier = std::string(kAppIdentifier),
      .product_name = "Brackwater Launcher",
      .version = std::string(kLauncherVersion),
      .content_security_policy = {},
      .files = {},
  };
}

}  // namespace launcher
