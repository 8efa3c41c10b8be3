#pragma once

#include <string_view>

namespace launcher::inline config {

// The launcher's own version: shown to the page, written to the launch log,
// sent as the version check's user agent and compared with releases.
inline constexpr std::string_view kLauncherVersion = "0.5.0";

// The application identifier; the application data folder is named after it.
inline constexpr std::string_view kAppIdentifier = "fail.morrowgate.launcher";

}  // namespace launcher::inline config
