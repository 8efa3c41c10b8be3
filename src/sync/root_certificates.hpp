#pragma once

#include <string_view>

namespace launcher {

// The root certificates (PEM) that every HTTPS client of the launcher trusts,
// compiled in when the launcher was built.
std::string_view compiled_root_certificates();

}  // namespace launcher
