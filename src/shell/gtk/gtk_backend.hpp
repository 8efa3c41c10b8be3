#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/app.hpp"

namespace launcher::inline shell {

// The desktop shell: GTK 3 windows with a WebKitGTK web view that shows the
// page compiled into the program. Building it opens the display; running it
// hands the main thread to GTK's main loop.
class GtkBackend final : public Backend {
 public:
  [[nodiscard]] std::expected<std::unique_ptr<Application>, std::string> build(
      AppBuilder builder, AppContext context) override;
};

}  // namespace launcher::inline shell
