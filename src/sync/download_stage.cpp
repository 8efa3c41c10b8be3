#include "sync/download_stage.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "files_manifest/client_relative_path.hpp"
#include "runtime/blocking_pool.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/write_all.hpp"
#include "sync/file_operations.hpp"
#include "sync/game_paths.hpp"
#include "sync/http_status.hpp"
#include "sync/local_file_hash.hpp"
#include "sync/packed_file_decoder.hpp"
#include "sync/packed_file_url.hpp"
#include "sync/temporary_sweep.hpp"
#include "sync/transfer_progress.hpp"

namespace launcher::inline sync {
namespace {

using Clock = std::chrono::steady_clock;
using files_manifest::DesiredFile;

// Runs `work` on the blocking pool and hands its result to `then` on the
// stage's thread; nothing when the work could not finish. `then` is called
// exactly once, also when the pool drops the work without running it.
template <class Work, class Then>
void run_blocking(HttpClient& client, Work work, Then then) {
  using Result = std::invoke_result_t<Work&>;
  struct Pending {
    Pending(HttpClient& client_in, Then then_in) : client(client_in), then(std::move(then_in)) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    HttpClient& client;
    Then then;
    std::optional<Result> result;
    ~Pending() {
      try {
        client.post([then = std::move(then), result = std::move(result)] { then(result); });
      } catch (...) {
        // Out of memory with nowhere to report it; the process cannot go on.
        std::terminate();
      }
    }
  };
  auto pending = std::make_shared<Pending>(client, std::move(then));
  runtime::blocking_pool().submit([pending, work = std::move(work)]() mutable {
    try {
      pending->result.emplace(work());
    } catch (...) {
    }
    // The result goes to the stage thread when `pending` goes away here.
  });
}

class FileDownload;

// Writes the inventory as it stands for a save that `saver` began. The text
// is taken first and every file it records was renamed into place before it,
// so the sync that the save makes first puts all of their bytes on the device
// before the save vouches for them.
DownloadResult write_recorded(DownloadStage& stage, const InventorySaver& saver,
                              const InventorySaver::Save& save) {
  try {
    const std::string text = stage.inventory.with(
        [](const InstalledState& inventory) { return inventory_text(inventory); });
    if (auto written = saver.write(save, text); !written) {
      return std::unexpected(DownloadFailure::message(std::move(written.error())));
    }
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(DownloadFailure::message(error.what()));
  }
}

// Starts files in list order while fewer than four are unfinished and keeps
// their outcomes in the order they finish.
class StageRun {
 public:
  StageRun(const DownloadList& list, DownloadStage& stage) : list_(list), stage_(stage) {}

  std::vector<DownloadResult> run();
  void file_finished(FileDownload& file, DownloadResult outcome);

  // The game folder, opened once for the stage; every file works beneath it.
  const std::expected<FileDescriptor, std::string>& game_folder() const { return game_folder_; }

 private:
  void start_more();
  DownloadResult record_installed(const FileDownload& file);
  void start_save();
  void save_at_end();

  const DownloadList& list_;
  DownloadStage& stage_;
  std::expected<FileDescriptor, std::string> game_folder_;
  // Files begun and not yet finished. A finished one is handed to the
  // client's loop to be destroyed once its last callback has returned.
  std::unordered_map<const FileDownload*, std::unique_ptr<FileDownload>> files_;
  std::vector<DownloadResult> outcomes_;
  std::size_t next_ = 0;
  int unfinished_ = 0;
  bool starting_ = false;
  std::optional<InventorySaver> saver_;  // once the game folder is open
  bool saving_ = false;                  // a save runs on the blocking pool
  // Where the file recorded last stands in `outcomes_`.
  std::size_t last_recorded_ = 0;
};

class FileDownload final : public HttpReceiver {
 public:
  FileDownload(StageRun& run, DownloadStage& stage, const std::string& key, const DesiredFile& file)
      : run_(run), stage_(stage), key_(key), file_(file) {}

  const std::string& key() const { return key_; }
  const DesiredFile& file() const { return file_; }

  void begin() {
    guarded([this] { make_destination_folders(); });
  }

  // curl's callbacks (head and body) are guarded by the client itself.
  bool on_head(const long status) override {
    if (status == 404) {
      failure_ =
          DownloadFailure::published_change(fmt::format("{} is not available yet.", file_.path));
      return false;
    }
    if (status < 200 || status > 299) {
      failure_ = DownloadFailure::message(
          fmt::format("Server returned HTTP {} for {}.", http_status_text(status), file_.path));
      return false;
    }
    auto destination = open_destination();
    if (!destination) {
      failure_ = DownloadFailure::message(destination.error());
      return false;
    }
    folder_ = std::move(destination->folder);
    received_ = 0;
    started_ = last_report_ = Clock::now();
    if (file_.size <= kPackedInMemoryLimit) {
      // A small packed file stays in memory: no temporary file to create,
      // fill, read back and delete for each of thousands of small files.
      // It is hashed as it arrives; a larger one is hashed before decoding.
      packed_in_memory_ = true;
      digest_.emplace();
      packed_bytes_.clear();
      packed_bytes_.reserve(static_cast<std::size_t>(file_.size));
      return true;
    }
    packed_file_ =
        FileDescriptor(::openat(folder_.get(), packed_name_.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!packed_file_.valid()) {
      failure_ = DownloadFailure::message(last_os_error_text());
      return false;
    }
    packed_created_ = true;
    return true;
  }

  bool on_body(const std::string_view chunk) override {
    received_ += chunk.size();
    if (received_ > file_.size) {
      failure_ = DownloadFailure::published_change(
          fmt::format("Packed size changed for {}.", file_.destination));
      return false;
    }
    if (packed_in_memory_) {
      digest_->update(chunk);
      packed_bytes_.append(chunk);
    } else if (const auto written = write_all(packed_file_.get(), chunk); !written) {
      failure_ = DownloadFailure::message(written.error());
      return false;
    }
    const auto now = Clock::now();
    if (transfer_report_due(now - last_report_, received_, file_.size)) {
      report_transfer(now);
      last_report_ = Clock::now();
    }
    return true;
  }

  void on_end(const TransferEnd& end) override {
    guarded([this, &end] { transfer_ended(end); });
  }
  void on_cancelled() override {
    guarded([this] { fail(DownloadFailure::cancelled()); });
  }

 private:
  // Every way into a file runs through here: whatever throws ends the file
  // with its message, so that the stage still learns its outcome.
  template <class F>
  void guarded(F&& body) {
    try {
      body();
    } catch (const std::exception& error) {
      if (!finished_) fail(DownloadFailure::message(error.what()));
    } catch (...) {
      if (!finished_) fail(DownloadFailure::message(runtime::kBackgroundTaskFailed));
    }
  }

  // The destination's folders are made on the stage's thread, as the
  // temporary file is opened there when the response begins: once they
  // exist this is a walk of a few opens, and a hop to the blocking pool and
  // back for each of tens of thousands of files would cost more.
  void make_destination_folders() {
    if (stage_.token.is_cancelled()) return fail(DownloadFailure::cancelled());
    if (!run_.game_folder()) return fail(DownloadFailure::message(run_.game_folder().error()));
    auto normalised = files_manifest::check_client_relative_path(file_.destination);
    if (!normalised) return fail(DownloadFailure::message(normalised.error()));
    relative_ = std::move(*normalised);
    if (auto entry = destination_entry(true); !entry) {
      return fail(DownloadFailure::message(std::move(entry.error())));
    }
    start_transfer();
  }

  // The folder that holds the destination, reached anew: a folder that was
  // swapped for a link since the last look is refused here, before anything
  // is created in it.
  std::expected<GameEntry, std::string> open_destination() const {
    return destination_entry(false);
  }

  // The destination's entry, under the name it has on disk. A failure names
  // the destination, as the check's own looks at it do.
  std::expected<GameEntry, std::string> destination_entry(const bool make_folders) const {
    auto entry = stage_.names->open_entry(run_.game_folder()->get(), relative_, make_folders);
    if (entry) return std::move(*entry);
    if (entry.error() == ELOOP) return std::unexpected(link_refusal_text(file_.destination));
    return std::unexpected(
        fmt::format("Cannot inspect {}: {}", file_.destination, os_error_text(entry.error())));
  }

  void transfer_ended(const TransferEnd& end) {
    if (end.stopped) return fail(*failure_);
    if (end.error) {
      return fail(
          DownloadFailure::message(fmt::format("Could not download {}: {}", url_, *end.error)));
    }
    if (!packed_in_memory_ && !packed_file_.close()) {
      return fail(DownloadFailure::message(last_os_error_text()));
    }
    if (received_ != file_.size ||
        (packed_in_memory_ && digest_->finish_hex() != file_.packed_hash)) {
      return fail(packed_changed());
    }
    unpacked_armed_ = true;
    // Decoded and renamed into place in one task on the blocking pool.
    run_blocking(
        stage_.client,
        [this,
         decode =
             PackedFileDecode{.packed_path = packed_name_,
                              .output_path = unpacked_name_,
                              .expected_hash = file_.hash,
                              .expected_size = file_.raw_size,
                              .executable = key_ == kGameExecutable,
                              .mode_refusal = &mode_refusal_,
                              .folder = folder_.get(),
                              .packed_bytes = packed_in_memory_
                                                  ? std::optional(std::string_view(packed_bytes_))
                                                  : std::nullopt},
         token = stage_.token] { return install_decoded(decode, token); },
        [this](const std::optional<InstallStep>& installed) {
          guarded([this, &installed] { file_installed(installed); });
        });
  }

  void start_transfer() {
    auto names = next_download_temporary_names();
    packed_name_ = std::move(names.packed);
    unpacked_name_ = std::move(names.unpacked);
    auto url = packed_file_url(stage_.manifest_url, file_.path);
    if (!url) return fail(DownloadFailure::message(url.error()));
    url_ = std::move(*url);
    stage_.client.start(url_, *this);
  }

  // How decoding and the rename into place went. The rename is made only
  // after a good decode, and not once the stage is cancelled.
  struct InstallStep {
    DownloadResult decoded{};
    bool cancelled = false;
    std::string refusal{};   // the way to the destination was refused
    std::string os_error{};  // the rename itself failed
  };

  DownloadFailure packed_changed() const {
    return DownloadFailure::published_change(
        fmt::format("Packed checksum or size changed for {}.", file_.destination));
  }

  // A packed file received into a temporary file is hashed here, before it
  // is decoded, rather than on the stage's thread as it arrives: that thread
  // also runs every transfer, and the files in flight are hashed side by side.
  DownloadResult check_packed_file(const PackedFileDecode& decode,
                                   const runtime::CancellationToken& token) const {
    if (decode.packed_bytes) return {};
    const auto matches =
        hash_local_file_at(decode.folder, decode.packed_path, file_.packed_hash, token);
    if (!matches) {
      if (matches.error().is_cancelled()) return std::unexpected(DownloadFailure::cancelled());
      return std::unexpected(DownloadFailure::message(matches.error().text));
    }
    if (!*matches) return std::unexpected(packed_changed());
    return {};
  }

  // On the blocking pool. The destination's folder is reached again: a link
  // that appeared during the download must not become the way to the
  // rename's target.
  InstallStep install_decoded(const PackedFileDecode& decode,
                              const runtime::CancellationToken& token) const {
    InstallStep step{.decoded = check_packed_file(decode, token)};
    if (!step.decoded) return step;
    step.decoded = decode_packed_file(decode, token);
    if (!step.decoded) return step;
    if (token.is_cancelled()) {
      step.cancelled = true;
      return step;
    }
    const auto target = open_destination();
    if (!target) {
      step.refusal = target.error();
    } else if (::renameat(decode.folder, decode.output_path.c_str(), target->folder.get(),
                          target->name.c_str()) != 0) {
      step.os_error = last_os_error_text();
    } else {
      // Over the entry of the name in whatever case it stood, then into the
      // case that files.xml gives it.
      take_the_wanted_spelling(*stage_.names, target->folder.get(), target->name,
                               split_game_path(relative_).second);
    }
    return step;
  }

  void file_installed(const std::optional<InstallStep>& installed) {
    if (!installed) return fail(DownloadFailure::message(runtime::kBackgroundTaskFailed));
    if (!installed->decoded) return fail(installed->decoded.error());
    if (installed->cancelled) return fail(DownloadFailure::cancelled());
    if (!installed->refusal.empty()) return fail(DownloadFailure::message(installed->refusal));
    if (!installed->os_error.empty()) {
      return fail(
          DownloadFailure::message(fmt::format("Could not replace {}. Close the game and retry: {}",
                                               file_.destination, installed->os_error)));
    }
    unpacked_armed_ = false;
    if (mode_refusal_ != 0 && !stage_.mode_refusal)
      stage_.mode_refusal = os_error_text(mode_refusal_);
    finish({});
  }

  void report_transfer(const Clock::time_point now) {
    const DownloadProgress progress{
        .file = file_.destination,
        .downloaded = received_,
        .total = file_.size,
        .bytes_per_second = transfer_rate(received_, now - started_),
    };
    update_state(*stage_.context, [&](LauncherState& state) {
      state.status = fmt::format("Downloading {}...", file_.destination);
      state.download = progress;
    });
  }

  void fail(DownloadFailure failure) { finish(std::unexpected(std::move(failure))); }

  void finish(DownloadResult outcome) {
    finished_ = true;
    packed_file_ = FileDescriptor();
    digest_.reset();
    packed_bytes_ = std::string();
    // Whatever happened, no temporary file stays behind in the game folder:
    // removed from the folder they were made in, wherever it is now.
    if (unpacked_armed_) (void)::unlinkat(folder_.get(), unpacked_name_.c_str(), 0);
    if (packed_created_) (void)::unlinkat(folder_.get(), packed_name_.c_str(), 0);
    unpacked_armed_ = packed_created_ = false;
    // Tens of thousands of files pass through one stage: none keeps a
    // descriptor once it has finished.
    folder_ = FileDescriptor();
    run_.file_finished(*this, std::move(outcome));
  }

  StageRun& run_;
  DownloadStage& stage_;
  const std::string& key_;
  const DesiredFile& file_;
  std::string relative_;   // the destination, normalised
  FileDescriptor folder_;  // holds the temporary files, from the response head on
  std::string packed_name_;
  std::string unpacked_name_;
  bool packed_created_ = false;
  bool packed_in_memory_ = false;
  std::string packed_bytes_;  // the packed file, when it stays in memory
  bool unpacked_armed_ = false;
  int mode_refusal_ = 0;  // written by the decode, read once its result is back
  std::string url_;
  FileDescriptor packed_file_;
  std::optional<Sha256> digest_;  // of a packed file held in memory
  std::uint64_t received_ = 0;
  Clock::time_point started_;
  Clock::time_point last_report_;
  std::optional<DownloadFailure> failure_;
  bool finished_ = false;
};

std::vector<DownloadResult> StageRun::run() {
  game_folder_ = open_game_folder(stage_.root);
  outcomes_.reserve(list_.size());
  // The check saved the inventory as the stage receives it.
  if (game_folder_) {
    saver_.emplace(InventorySaver::Options{.app_data_dir = stage_.context->app_data_dir,
                                           .root = stage_.root,
                                           .game_folder = game_folder_->get(),
                                           .make_durable = stage_.make_durable},
                   true);
  }
  start_more();
  stage_.client.run(stage_.token, [this] { return outcomes_.size() == list_.size() && !saving_; });
  save_at_end();
  return std::move(outcomes_);
}

// However the stage ends, what it installed is on disk before its outcomes
// are judged. A failed save fails the file that completed last: the job must
// not report success with files installed that the inventory does not list.
void StageRun::save_at_end() {
  if (!saver_ || !saver_->unsaved()) return;  // no game folder: no file was installed
  const InventorySaver::Save save = saver_->begin();
  auto saved = write_recorded(stage_, *saver_, save);
  saver_->ended(save, saved.has_value());
  if (!saved) {
    stage_.token.cancel();
    outcomes_[last_recorded_] = std::move(saved);
  }
}

void StageRun::start_more() {
  // A file can finish inside begin() (already cancelled, a refused path);
  // its finish must not start files from within this loop again.
  if (starting_) return;
  starting_ = true;
  while (unfinished_ < kMaxFilesInFlight && next_ < list_.size()) {
    const auto& [key, file] = *list_[next_++];
    auto owned = std::make_unique<FileDownload>(*this, stage_, key, file);
    FileDownload& begun = *owned;
    files_.emplace(&begun, std::move(owned));
    ++unfinished_;
    begun.begin();
  }
  starting_ = false;
}

// Records an installed file: its inventory entry and the stage's count. The
// entry follows the rename, so the inventory never claims a file that was not
// replaced. When the entries reach the disk: InventorySaver.
DownloadResult StageRun::record_installed(const FileDownload& file) {
  try {
    const DesiredFile& installed = file.file();
    const std::size_t entries = stage_.inventory.with([&](InstalledState& inventory) {
      inventory.files.insert_or_assign(file.key(),
                                       InstalledFile{installed.destination, installed.hash});
      return inventory.files.size();
    });
    saver_->vouched();
    last_recorded_ = outcomes_.size();
    const std::uint64_t done = ++stage_.completed;
    const std::uint64_t total = stage_.total;
    update_state(*stage_.context, [done, total](LauncherState& state) {
      state.progress = Progress{done, total};
    });
    if (!saving_ && saver_->due(entries)) start_save();
    return {};
  } catch (const std::exception& error) {
    return std::unexpected(DownloadFailure::message(error.what()));
  }
}

// A save while files complete runs on the blocking pool, so that the sync
// and the write do not hold up the transfers. Its failure fails the file that
// was recorded last when it began, as a failed save at the end does.
void StageRun::start_save() {
  saving_ = true;
  const InventorySaver::Save save = saver_->begin();
  run_blocking(
      stage_.client,
      [&stage = stage_, &saver = *saver_, save] { return write_recorded(stage, saver, save); },
      [this, save, covers = last_recorded_](const std::optional<DownloadResult>& saved) {
        saving_ = false;
        const bool written = saved && *saved;
        saver_->ended(save, written);
        if (written) return;
        stage_.token.cancel();
        outcomes_[covers] =
            saved ? *saved
                  : std::unexpected(DownloadFailure::message(runtime::kBackgroundTaskFailed));
      });
}

void StageRun::file_finished(FileDownload& file, DownloadResult outcome) {
  --unfinished_;
  if (outcome) outcome = record_installed(file);
  // The first file that fails stops the others.
  if (!outcome) stage_.token.cancel();
  outcomes_.push_back(std::move(outcome));
  // Tens of thousands of files pass through one stage: each is destroyed
  // once finished, from the loop, after the call that finished it returned.
  // What it still holds is its own; it touches neither the stage nor the run.
  if (auto owned = files_.extract(&file)) {
    stage_.client.post(
        [retired = std::shared_ptr<FileDownload>(std::move(owned.mapped()))] { (void)retired; });
  }
  start_more();
}

}  // namespace

std::vector<DownloadResult> download_files(const DownloadList& list, DownloadStage& stage) {
  if (list.empty()) return {};
  StageRun run(list, stage);
  return run.run();
}

}  // namespace launcher::inline sync
