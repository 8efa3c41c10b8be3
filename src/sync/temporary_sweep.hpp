#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/cancellation.hpp"

namespace launcher::inline sync {

// The names of one download's temporary files beside its destination:
// ".morrowgate-{pid}-{nanoseconds}-{counter}.zst" for the packed file as it
// arrives and the same with ".tmp" for the decoded one, unique in the process
// and across processes. The process id lets a later job tell whether their
// launcher still runs.
struct DownloadTemporaryNames {
  std::string packed;
  std::string unpacked;
};
DownloadTemporaryNames next_download_temporary_names();

// The process id in the name of a download's temporary file (either of
// `DownloadTemporaryNames`); nothing for any other name.
std::optional<pid_t> download_temporary_owner(std::string_view name);

// The process id in the name of an atomic write's temporary file,
// "{target}.{pid}.tmp", where `target` is `name` up to the id; nothing for
// any other name.
struct ReplacementTemporary {
  std::string_view target;
  pid_t owner = 0;
};
std::optional<ReplacementTemporary> replacement_temporary(std::string_view name);

// A process id as the launcher writes it into names: decimal, no sign, no
// leading zero, never 0; nothing for any other text.
std::optional<pid_t> parse_process_id(std::string_view digits);

// No process has this id. One that exists but belongs to someone else still
// runs.
bool process_is_gone(pid_t pid);

// Deletes the regular files directly in `folder` whose names `is_left_over`
// accepts; links, folders and everything else stay. The folder is the
// launcher's own, so it may be reached through a link (a moved home folder,
// for example); nothing in it is.
void remove_left_over_files(const std::filesystem::path& folder,
                            const std::function<bool(std::string_view name)>& is_left_over);

// Deletes, everywhere under the game folder `root`, the download temporaries
// whose process is gone; those of a launcher that still runs stay. Links are
// never followed, so nothing outside the folder is touched. Stops early when
// `token` is cancelled; every failure skips only the entry it concerns.
void sweep_download_temporaries(const std::filesystem::path& root,
                                const runtime::CancellationToken& token);

// What a killed launcher may have left for the job on `root`: its download
// temporaries in the game folder, and the temporaries of the atomic writes of
// its inventory and of launcher-state.json in the application data folder.
void sweep_left_over_temporaries(const std::filesystem::path& app_data_dir,
                                 const std::filesystem::path& root,
                                 const runtime::CancellationToken& token);

}  // namespace launcher::inline sync
