/*
 * Fetches the launcher's release description, judges it against the compiled-in version, and
 * records the outcome in the shared launcher state, repeating for the life of the process.
 * check_launcher_version builds one HttpClient and loops over run_version_check. Each check runs
 * fetch_release_description, where ReleaseReceiver collects the body up to
 * kReleaseDescriptionLimit. It then runs judge_release, which parses the manifest, compares
 * semantic versions, picks the download URL and requires https. When an update is offered,
 * fits_staged_name runs last. Every failure goes through record_version_check_failure, which logs,
 * marks the launcher as not up to date and stores the text. Only a check that passes every step
 * replaces launcher_update and clears the error.
 */
#include "self_update/version_check.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <thread>

#include "config/launcher_version.hpp"
#include "launch/launch_log.hpp"
#include "platform/file_name_limit.hpp"
#include "self_update/semantic_version.hpp"
#include "self_update/update_job.hpp"
#include "self_update/update_manifest.hpp"
#include "state/state_snapshot.hpp"
#include "support/url.hpp"
#include "sync/http_status.hpp"

namespace launcher::inline self_update {
namespace {

// The same ten seconds bounds the connection, each read and the whole transfer, so a stalled
// server delays the loop by about that much at most.
constexpr std::chrono::seconds kCheckTimeLimit{10};
// A shared prefix for body failures: oversize bodies, transport errors after the head, and
// undecodable manifests all read as one kind of failure.
constexpr std::string_view kInvalidManifest = "invalid update manifest: ";

// The body of one GET, kept whole up to the limit.
class ReleaseReceiver final : public HttpReceiver {
 public:
  // Only a reference to `url` is kept, so the string must outlive the receiver;
  // fetch_release_description keeps both on its own stack.
  explicit ReleaseReceiver(const std::string& url) : url_(url) {}

  // A declared length above the limit is refused before any byte arrives. For example, 65537 is
  // refused and 65536 passes. Returning false stops the transfer, and on_end then keeps this
  // reason.
  bool on_announced_length(std::uint64_t length) override {
    if (length <= kReleaseDescriptionLimit) return true;
    result_ = too_long();
    return false;
  }

  // Only statuses 400 through 599 count as failures. Any other status is taken as a head whose
  // body will follow, which later decides how a transport error is worded.
  bool on_head(long status) override {
    if (status < 400 || status > 599) {
      reading_body_ = true;
      return true;
    }
    result_ = std::unexpected(http_error_status_text(status, url_));
    return false;
  }

  // The running total is checked before appending, so body_ never holds more than the limit even
  // when no length was announced. For example, 65000 bytes held plus a 600-byte chunk gives 65600,
  // and the transfer stops.
  bool on_body(std::string_view chunk) override {
    if (body_.size() + chunk.size() > kReleaseDescriptionLimit) {
      result_ = too_long();
      return false;
    }
    body_.append(chunk);
    return true;
  }

  // Sets ended_ first so the client's wait loop can finish. A stopped transfer already carries a
  // refusal from one of the callbacks, so result_ is left alone. Otherwise a transport error is
  // prefixed only if the head had arrived, and success hands over the whole body.
  void on_end(const TransferEnd& end) override {
    ended_ = true;
    if (end.stopped) return;  // the reason is set already
    if (end.error) {
      // Once the head has come, the request stands and only its body failed.
      result_ =
          std::unexpected(reading_body_ ? std::string(kInvalidManifest) + *end.error : *end.error);
    } else {
      result_ = std::move(body_);
    }
  }

  // Cancellation also ends the wait, with its own failure text.
  void on_cancelled() override {
    ended_ = true;
    result_ = std::unexpected(std::string("request cancelled"));
  }

  // The condition fetch_release_description hands to the client's run loop.
  bool ended() const { return ended_; }
  // Callable only on an rvalue because it moves the stored outcome out. It is meant for after the
  // transfer has ended, once a callback has filled result_.
  std::expected<std::string, std::string> result() && { return std::move(*result_); }

 private:
  // For example, "invalid update manifest: response body exceeds 65536 bytes".
  static std::unexpected<std::string> too_long() {
    return std::unexpected(fmt::format("{}response body exceeds {} bytes", kInvalidManifest,
                                       kReleaseDescriptionLimit));
  }

  const std::string& url_;
  // Turns true once a non-error head has been accepted.
  bool reading_body_ = false;
  std::string body_;
  // Empty until the transfer ends, is cancelled, or is refused by a callback.
  std::optional<std::expected<std::string, std::string>> result_;
  bool ended_ = false;
};

// Blocks the calling thread. The client runs with a fresh token that nothing cancels, until the
// receiver reports that the transfer has ended.
std::expected<std::string, std::string> fetch_release_description(HttpClient& client,
                                                                  const std::string& url) {
  ReleaseReceiver receiver(url);
  client.start(url, receiver);
  client.run(runtime::CancellationToken(), [&receiver] { return receiver.ended(); });
  return std::move(receiver).result();
}

}  // namespace

// The interval stays at its declared default of 900 seconds.
VersionCheckOptions default_version_check_options() {
  VersionCheckOptions options;
  options.release_url = launcher_release_url();
  options.default_download_url = launcher_download_url();
  return options;
}

// Checks run in a fixed order: the manifest, then the remote version, then the installed version.
// The first failure becomes the check's text. Only a remote version that ranks strictly above the
// installed one yields an update. An equal or lower version returns a verdict with no update,
// before the URL is looked at, so a current launcher never fails over a bad download URL.
std::expected<ReleaseVerdict, std::string> judge_release(std::string_view body,
                                                         std::string_view installed_version,
                                                         std::string_view default_download_url) {
  auto manifest = parse_update_manifest(body);
  if (!manifest) {
    // The reader's details stay out of the player's text.
    return std::unexpected(std::string(kInvalidManifest) + "error decoding response body");
  }
  const auto remote = parse_semantic_version(manifest->version);
  if (!remote)
    return std::unexpected(std::string("manifest version is not valid semantic versioning"));
  const auto installed = parse_semantic_version(installed_version);
  if (!installed) return std::unexpected(std::string("built-in launcher version is invalid"));

  // remote_version keeps the description's own spelling; the offered update carries the text
  // rebuilt from the parsed version.
  ReleaseVerdict verdict{.remote_version = manifest->version, .update = std::nullopt};
  if (compare_precedence(*remote, *installed) != std::strong_ordering::greater) return verdict;
  // An absent or null "url" both fall back to the compiled-in download address, which must then
  // pass the same https test.
  std::string url = manifest->url.value_or(std::string(default_download_url));
  if (!is_https_url(url))
    return std::unexpected(std::string("manifest download URL must use HTTPS"));
  verdict.update = LauncherUpdate{.version = semantic_version_text(*remote),
                                  .url = std::move(url),
                                  .sha256 = std::move(manifest->sha256)};
  return verdict;
}

// Log line, then state, then broadcast. launcher_update is not touched, so an update offered by an
// earlier check stays offered while the error is shown.
void record_version_check_failure(LauncherContext& context, const std::string& failure) {
  append_launch_log(context.app_data_dir, "Launcher version check failed: " + failure);
  context.state.with([&](LauncherState& state) {
    state.launcher_up_to_date = false;
    state.launcher_update_error = failure;
  });
  emit_state_update(context);
}

// The length taken by everything except the version is measured on a name built for a default
// SemanticVersion. For example, a 40-character sample name whose version text is 5 characters
// leaves a fixed part of 35. Under a 255-character limit, that allows versions of up to 220
// characters.
std::expected<void, std::string> fits_staged_name(const std::filesystem::path& executable,
                                                  const std::uint32_t pid,
                                                  const std::string_view version) {
  // The name's other parts, measured on the name staged_file_path gives, so
  // that its form is written down in one place only.
  const SemanticVersion sample;
  const auto sample_name = staged_file_path(executable, sample, pid);
  // Where the folder or the name is unknown the install fails anyway, and says why.
  if (!sample_name) return {};
  const std::size_t name_limit = platform::longest_file_name(executable.parent_path());
  const std::size_t fixed =
      sample_name->filename().native().size() - semantic_version_text(sample).size();
  // Clamped at zero so a fixed part longer than the limit cannot wrap the unsigned subtraction;
  // every version then fails.
  const std::size_t longest = name_limit > fixed ? name_limit - fixed : 0;
  // The length compared is that of the rebuilt version text that the update would stage.
  if (version.size() <= longest) return {};
  return std::unexpected(fmt::format(
      "manifest version is too long for the launcher's folder (at most {} characters)", longest));
}

// Any failing step returns through record_version_check_failure, so the success log and state are
// written only when fetch, judgement and name check all pass. The name check runs only when an
// update is offered and the executable's path is known.
void run_version_check(LauncherContext& context, HttpClient& client,
                       const VersionCheckOptions& options) {
  append_launch_log(context.app_data_dir, "Checking launcher version: " + options.release_url);
  auto body = fetch_release_description(client, options.release_url);
  if (!body) return record_version_check_failure(context, body.error());
  auto verdict = judge_release(*body, kLauncherVersion, options.default_download_url);
  if (!verdict) return record_version_check_failure(context, verdict.error());
  if (verdict->update && context.launcher_executable) {
    // An offer the install could never stage would fail at every press, and
    // blame the folder's protection.
    auto fits = fits_staged_name(*context.launcher_executable,
                                 static_cast<std::uint32_t>(::getpid()), verdict->update->version);
    if (!fits) return record_version_check_failure(context, fits.error());
  }

  append_launch_log(
      context.app_data_dir,
      fmt::format("Launcher version check succeeded: remote={}, installed={}, "
                  "update_available={}",
                  verdict->remote_version, kLauncherVersion, verdict->update.has_value()));
  // launcher_up_to_date is true only when no update is offered. In that case launcher_update is
  // cleared too, and any earlier error is dropped.
  context.state.with([&](LauncherState& state) {
    state.launcher_up_to_date = !verdict->update;
    state.launcher_update = std::move(verdict->update);
    state.launcher_update_error.reset();
  });
  emit_state_update(context);
}

// One client is built and reused by every check. If it cannot be built, the failure is recorded
// once and the function returns without ever checking. Otherwise the loop never returns.
void check_launcher_version(const std::shared_ptr<LauncherContext>& context,
                            const VersionCheckOptions& options) {
  // The release description carries the only digest of the code the
  // launcher will later run, so it is fetched as every other document is:
  // https only, redirects included.
  auto client =
      HttpClient::create({.connect_timeout = kCheckTimeLimit,
                          .read_timeout = kCheckTimeLimit,
                          .total_timeout = kCheckTimeLimit,
                          .user_agent = fmt::format("Brackwater-Launcher/{}", kLauncherVersion)});
  if (!client) return record_version_check_failure(*context, client.error());
  // The sleep follows the check, so the interval runs from the end of one check to the start of
  // the next, and a slow fetch pushes later checks back.
  for (;;) {
    run_version_check(*context, **client, options);
    std::this_thread::sleep_for(options.interval);
  }
}

}  // namespace launcher::inline self_update
