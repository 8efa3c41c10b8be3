/*
 * Serializes the job the launcher hands its update helper and builds and recognizes the names of
 * the files around one hand-over. write_update_job and read_update_job mirror each other: the
 * writer emits seven keys, and the reader refuses anything but an object of exactly those keys
 * with the right types. Each name builder has a recognizer that turns a name found on disk back
 * into the owning launcher's process id: staged_file_path with staged_file_owner,
 * update_helper_copy_name with is_update_helper_copy_name, and update_files with
 * update_job_file_owner. The markers are always derived from the job file path by swapping its
 * extension.
 */
#include "self_update/update_job.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <optional>
#include <utility>

#include "support/json_writer.hpp"
#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "sync/temporary_sweep.hpp"

namespace launcher::inline self_update {
namespace {

constexpr std::string_view kHelperCopyPrefix = "launcher-update-helper-";
constexpr std::string_view kHelperCopySuffix = ".exe";

constexpr std::string_view kPid = "pid";
constexpr std::string_view kTarget = "target";
constexpr std::string_view kStaged = "staged";
constexpr std::string_view kBackup = "backup";
constexpr std::string_view kSha256 = "sha256";
constexpr std::string_view kAppData = "app_data";
constexpr std::string_view kTargetIdentity = "target_identity";
// read_update_job compares the object's size with this count to refuse extra members.
constexpr std::array<std::string_view, 7> kJobKeys{kPid,    kTarget,  kStaged,        kBackup,
                                                   kSha256, kAppData, kTargetIdentity};

constexpr std::string_view kNotAJob =
    "the job file is not one object of pid, target, staged, backup, sha256, app_data and "
    "target_identity";

// A member of the wrong type yields none, just like a missing one, so read_update_job reports both
// with the same error.
std::optional<std::string> string_member(const OrderedJson& object, std::string_view key) {
  const auto member = object.find(std::string(key));
  if (member == object.end() || !member->is_string()) return std::nullopt;
  return member->get<std::string>();
}

// The last component without its extension; none when the path ends in no
// file name ("", "/", "dir/", "." or "..").
std::optional<std::string> file_stem(const std::filesystem::path& path) {
  const std::filesystem::path name = path.filename();
  // "dir/" has an empty filename, so it is refused here rather than giving an empty stem.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return path.stem().native();
}

}  // namespace

std::expected<std::string, std::string> write_update_job(const Job& job) {
  // The helper must act on the very files the launcher meant. The JSON writer
  // would put U+FFFD in place of bytes that are not UTF-8, and that name
  // leads nowhere; such a path is refused instead.
  for (const std::filesystem::path* path : {&job.target, &job.staged, &job.backup, &job.app_data}) {
    // The check stops at the first path that is not UTF-8, and nothing is written for the job.
    if (!is_valid_utf8(path->native())) return std::unexpected(std::string(kInvalidJobPath));
  }
  std::string out;
  JsonWriter json(out);
  json.begin_object();
  json.key(kPid).number(job.pid);
  json.key(kTarget).string(job.target.native());
  json.key(kStaged).string(job.staged.native());
  json.key(kBackup).string(job.backup.native());
  json.key(kSha256).string(job.sha256);
  json.key(kAppData).string(job.app_data.native());
  json.key(kTargetIdentity).string(job.target_identity);
  json.end_object();
  return out;
}

std::expected<Job, std::string> read_update_job(const std::string_view bytes) {
  // A repeated key would leave it to the reader which of two files the
  // helper replaces; only the launcher writes this file, so any doubt is a
  // fault.
  const StrictJsonOptions options{
      .refuses_duplicate_keys = [](const JsonPointer& location, std::string_view) {
        // The empty pointer is the top-level object, so only its keys must be unique.
        return location.empty();
      }};
  LAUNCHER_ASSIGN_OR_RETURN(const auto document, parse_strict_json(bytes, options));
  const OrderedJson& value = document.value();
  // Duplicates are refused above, so seven members whose keys are all found below must be exactly
  // the seven keys.
  if (!value.is_object() || value.size() != kJobKeys.size()) {
    return std::unexpected(std::string(kNotAJob));
  }

  const auto pid = value.find(std::string(kPid));
  // Negative numbers are read as signed, fractions and exponents as floats;
  // neither is a process id.
  if (pid == value.end() || !pid->is_number_unsigned() ||
      pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(std::string(kNotAJob));
  }
  auto target = string_member(value, kTarget);
  auto staged = string_member(value, kStaged);
  auto backup = string_member(value, kBackup);
  auto sha256 = string_member(value, kSha256);
  auto app_data = string_member(value, kAppData);
  auto target_identity = string_member(value, kTargetIdentity);
  if (!target || !staged || !backup || !sha256 || !app_data || !target_identity) {
    return std::unexpected(std::string(kNotAJob));
  }
  return Job{.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>()),
             .target = std::move(*target),
             .staged = std::move(*staged),
             .backup = std::move(*backup),
             .sha256 = std::move(*sha256),
             .app_data = std::move(*app_data),
             .target_identity = std::move(*target_identity)};
}

std::expected<std::filesystem::path, std::string> backup_path(const std::filesystem::path& target) {
  const auto stem = file_stem(target);
  if (!stem) return std::unexpected(std::string("Launcher filename is missing"));
  // The target's own extension plays no part: every backup ends in "_old.exe".
  return std::filesystem::path(target).replace_filename(*stem + "_old.exe");
}

std::expected<std::filesystem::path, std::string> staged_file_path(
    const std::filesystem::path& target, const SemanticVersion& version, const std::uint32_t pid) {
  // Beside the target, so that putting it in place is a rename on one file
  // system; the pid keeps two launchers from writing one file.
  if (!target.has_parent_path()) {
    // A bare file name has no folder to place the staged file in.
    return std::unexpected(std::string("Cannot locate the launcher folder"));
  }
  const auto stem = file_stem(target);
  if (!stem) return std::unexpected(std::string("Cannot locate the launcher filename"));
  // With version text V and pid 42, "dir/launcher.exe" gives "dir/launcher.vV.42.tmp".
  return target.parent_path() /
         fmt::format("{}.v{}.{}.tmp", *stem, semantic_version_text(version), pid);
}

std::optional<pid_t> staged_file_owner(const std::filesystem::path& executable,
                                       const std::string_view name) {
  const auto stem = file_stem(executable);
  if (!stem) return std::nullopt;
  const auto staged = replacement_temporary(name);
  const std::string prefix = *stem + ".v";
  // The name must carry the stem followed by ".v", so a download staged for another executable in
  // the same folder is not claimed.
  if (!staged || !staged->target.starts_with(prefix)) return std::nullopt;
  const std::string_view version_text = staged->target.substr(prefix.size());
  const auto version = parse_semantic_version(version_text);
  // Rendering the parsed version again and comparing it with the text accepts only the canonical
  // form that staged_file_path writes; any other spelling of the same version is refused.
  if (!version || semantic_version_text(*version) != version_text) return std::nullopt;
  return staged->owner;
}

std::optional<pid_t> update_job_file_owner(const std::string_view name) {
  if (!name.starts_with(kJobFilePrefix)) return std::nullopt;
  const std::string_view rest = name.substr(kJobFilePrefix.size());
  // The first dot splits pid from extension: "launcher-update-job-42.json" gives "42" and ".json",
  // while "launcher-update-job-42.json.bak" gives ".json.bak" and is refused.
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view extension = rest.substr(dot);
  if (extension != ".json" && extension != ".ready" && extension != ".commit") {
    return std::nullopt;
  }
  // What precedes the dot must still parse as a process id, so a name such as
  // "launcher-update-job-x.json" gives nothing.
  return parse_process_id(rest.substr(0, dot));
}

std::string update_helper_copy_name(const std::uint32_t pid) {
  return fmt::format("{}{}{}", kHelperCopyPrefix, pid, kHelperCopySuffix);
}

bool is_update_helper_copy_name(const std::string_view name) {
  // The minimum length demands at least one digit between prefix and suffix, so
  // "launcher-update-helper-.exe" is refused.
  if (name.size() < kHelperCopyPrefix.size() + 1 + kHelperCopySuffix.size() ||
      !name.starts_with(kHelperCopyPrefix) || !name.ends_with(kHelperCopySuffix)) {
    return false;
  }
  const std::string_view digits = name.substr(
      kHelperCopyPrefix.size(), name.size() - kHelperCopyPrefix.size() - kHelperCopySuffix.size());
  return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

UpdateFiles update_files(const std::filesystem::path& app_data, const std::uint32_t pid) {
  // The job file is built first because both marker paths are derived from it.
  std::filesystem::path job_file = app_data / fmt::format("{}{}.json", kJobFilePrefix, pid);
  return UpdateFiles{.helper_copy = app_data / update_helper_copy_name(pid),
                     .job_file = job_file,
                     .ready_marker = ready_marker_path(job_file),
                     .commit_marker = commit_marker_path(job_file)};
}

std::filesystem::path ready_marker_path(const std::filesystem::path& job_file) {
  // The copy is needed because replace_extension changes its path in place;
  // "x/launcher-update-job-42.json" becomes "x/launcher-update-job-42.ready".
  return std::filesystem::path(job_file).replace_extension("ready");
}

std::filesystem::path commit_marker_path(const std::filesystem::path& job_file) {
  return std::filesystem::path(job_file).replace_extension("commit");
}

}  // namespace launcher::inline self_update
