#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "state/launcher_state.hpp"
#include "sync/http_client.hpp"

namespace launcher::inline self_update {

// A release description longer than this is refused: it is a few hundred
// bytes, and an endless body must not fill the memory.
inline constexpr std::size_t kReleaseDescriptionLimit = 64 * 1024;

struct VersionCheckOptions {
  std::string release_url;           // the release description
  std::string default_download_url;  // the executable when the description names none
  // From the end of one check to the start of the next.
  std::chrono::milliseconds interval = std::chrono::seconds(900);
};

// What the launcher itself checks with: the compiled-in addresses on the
// update host, and the interval above.
VersionCheckOptions default_version_check_options();

// What one release description says against the installed version.
struct ReleaseVerdict {
  std::string remote_version;            // as the description wrote it
  std::optional<LauncherUpdate> update;  // none: the installed launcher is current
};

// Judges a release description's body. Error: the failure text of the check.
[[nodiscard]] std::expected<ReleaseVerdict, std::string> judge_release(
    std::string_view body, std::string_view installed_version,
    std::string_view default_download_url);

// Whether a release of `version` can be staged beside `executable` by the
// launcher of process `pid`: the staged file's name, version and all, must
// fit the folder's file-name limit. Error: the check's failure text.
[[nodiscard]] std::expected<void, std::string> fits_staged_name(
    const std::filesystem::path& executable, std::uint32_t pid, std::string_view version);

// One check: fetch, judge, log, state and broadcast.
void run_version_check(LauncherContext& context, HttpClient& client,
                       const VersionCheckOptions& options);

// Records a failed check: log line, state, broadcast.
void record_version_check_failure(LauncherContext& context, const std::string& failure);

// The background loop that looks for a newer launcher: at once, then each
// interval after the end of the last check, for the life of the process.
void check_launcher_version(const std::shared_ptr<LauncherContext>& context,
                            const VersionCheckOptions& options = default_version_check_options());

}  // namespace launcher::inline self_update
