#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "self_update/semantic_version.hpp"

namespace launcher::inline self_update {

// What the launcher hands its update helper.
struct Job {
  std::uint32_t pid = 0;           // the launcher the helper waits for
  std::filesystem::path target;    // the running launcher's executable
  std::filesystem::path staged;    // the verified new executable beside it
  std::filesystem::path backup;    // backup_path(target)
  std::string sha256;              // the staged file's digest as the release gave it
  std::filesystem::path app_data;  // where the helper logs
  // file_identity_text of the executable the launcher was started from: a
  // helper finding another file at the target leaves it alone.
  std::string target_identity;
  bool operator==(const Job&) const = default;
};

inline constexpr std::string_view kInvalidJobPath = "path contains invalid UTF-8 characters";

// The job as one compact JSON object, keys in the order of the struct:
// "pid", "target", "staged", "backup", "sha256", "app_data", "target_identity".
// Error: kInvalidJobPath for a path that is not valid UTF-8.
[[nodiscard]] std::expected<std::string, std::string> write_update_job(const Job& job);

// The job file's bytes back; error when they are not exactly such an object.
[[nodiscard]] std::expected<Job, std::string> read_update_job(std::string_view bytes);

// "{stem}_old.exe" beside the target. Error: "Launcher filename is missing".
[[nodiscard]] std::expected<std::filesystem::path, std::string> backup_path(
    const std::filesystem::path& target);

// "{stem}.v{version}.{pid}.tmp" beside the target. Errors: "Cannot locate the
// launcher folder", "Cannot locate the launcher filename".
[[nodiscard]] std::expected<std::filesystem::path, std::string> staged_file_path(
    const std::filesystem::path& target, const SemanticVersion& version, std::uint32_t pid);

// The launcher's process id in the name of a staged download beside
// `executable`: "{stem}.v{version}.{pid}.tmp" exactly as staged_file_path
// writes it, the version in its canonical text; nothing for any other name.
std::optional<pid_t> staged_file_owner(const std::filesystem::path& executable,
                                       std::string_view name);

// The launcher's process id in the name of a job file or of one of its
// markers, "launcher-update-job-{pid}" and ".json", ".ready" or ".commit";
// nothing for any other name.
std::optional<pid_t> update_job_file_owner(std::string_view name);

// The switch that starts a launcher executable as the update helper:
// "{executable} --launcher-update-helper {job file}".
inline constexpr std::string_view kUpdateHelperSwitch = "--launcher-update-helper";

// The name of the launcher's copy that runs as the helper of the launcher
// with process id `pid`: "launcher-update-helper-{pid}.exe".
std::string update_helper_copy_name(std::uint32_t pid);

// Whether `name` is such a copy's: "launcher-update-helper-", one or more
// ASCII digits, ".exe", exact case. Any digits count, so that the copy of any
// earlier launcher is told for what it is.
bool is_update_helper_copy_name(std::string_view name);

// The files of one hand-over in the application data folder.
struct UpdateFiles {
  std::filesystem::path helper_copy;    // launcher-update-helper-{pid}.exe
  std::filesystem::path job_file;       // launcher-update-job-{pid}.json
  std::filesystem::path ready_marker;   // launcher-update-job-{pid}.ready
  std::filesystem::path commit_marker;  // launcher-update-job-{pid}.commit
};
UpdateFiles update_files(const std::filesystem::path& app_data, std::uint32_t pid);
inline constexpr std::string_view kJobFilePrefix = "launcher-update-job-";

// The markers beside a job file: its extension replaced.
std::filesystem::path ready_marker_path(const std::filesystem::path& job_file);
std::filesystem::path commit_marker_path(const std::filesystem::path& job_file);

}  // namespace launcher::inline self_update
