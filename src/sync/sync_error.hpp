#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace launcher::inline sync {

// Why a synchronisation step did not finish: its token was cancelled, or one
// sentence for the player.
struct [[nodiscard]] SyncError {
  enum class Kind { cancelled, message };
  Kind kind = Kind::message;
  std::string text;

  static SyncError cancelled() { return {Kind::cancelled, {}}; }
  static SyncError message(std::string text_in) { return {Kind::message, std::move(text_in)}; }
  bool is_cancelled() const { return kind == Kind::cancelled; }
  bool operator==(const SyncError&) const = default;
};

template <class T = void>
using SyncResult = std::expected<T, SyncError>;

[[nodiscard]] inline std::unexpected<SyncError> sync_error_message(std::string_view text) {
  return std::unexpected(SyncError::message(std::string(text)));
}

[[nodiscard]] inline std::unexpected<SyncError> sync_cancelled() {
  return std::unexpected(SyncError::cancelled());
}

// How a SyncError reads as text; a cancellation is never shown as such.
inline std::string fmt_sync_error(const SyncError& error) {
  return error.is_cancelled() ? std::string("Operation cancelled.") : error.text;
}

// Why one file of the download stage did not install. A published change
// means the hosted file does not (yet) match files.xml: the job reads
// files.xml again and retries.
struct [[nodiscard]] DownloadFailure {
  enum class Kind { cancelled, message, published_change };
  Kind kind = Kind::message;
  std::string text;

  static DownloadFailure cancelled() { return {Kind::cancelled, {}}; }
  static DownloadFailure message(std::string text_in) {
    return {Kind::message, std::move(text_in)};
  }
  static DownloadFailure published_change(std::string text_in) {
    return {Kind::published_change, std::move(text_in)};
  }
  bool operator==(const DownloadFailure&) const = default;
};

using DownloadResult = std::expected<void, DownloadFailure>;

}  // namespace launcher::inline sync
