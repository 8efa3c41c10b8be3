#pragma once

#include <expected>
#include <string>

#include "shell/app.hpp"

namespace launcher {

// The description of the application compiled into the program: identifier,
// name, version, the page's security policy and the embedded page files.
std::expected<shell::AppContext, std::string> generate_app_context();

}  // namespace launcher
