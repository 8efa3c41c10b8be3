#pragma once

#include <optional>
#include <string>

namespace launcher::inline support {

// A certificate authority (PEM) that the HTTPS clients trust besides the
// compiled-in roots. Only the test driver sets it; the launcher never does.
void set_extra_root_certificates(std::string pem);
std::optional<std::string> extra_root_certificates();

}  // namespace launcher::inline support
