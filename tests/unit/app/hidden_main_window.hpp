#pragma once

#include "shell/window.hpp"

namespace launcher::testing {

// The launcher's main window as the tests open it: never shown.
inline shell::WindowOptions hidden_main_window() {
  shell::WindowOptions options;
  options.label = "main";
  options.visible = false;
  return options;
}

}  // namespace launcher::testing
