#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/blocking_pool.hpp"

namespace launcher::inline self_update {

// How an executable of the running system starts, and what the player reads
// when a download does not.
struct ExecutableFormat {
  std::string_view signature;  // "MZ" for Windows, 0x7F "ELF" for Linux
  std::string_view refusal;    // "The downloaded update is not a ... executable."
};

inline constexpr ExecutableFormat kWindowsExecutable{
    "MZ", "The downloaded update is not a Windows executable."};
inline constexpr ExecutableFormat kLinuxExecutable{
    "\x7F"
    "ELF",
    "The downloaded update is not a Linux executable."};

// The format of this build's own executable.
const ExecutableFormat& native_executable_format();

// 64 hexadecimal digits in either case, nothing else.
[[nodiscard]] std::expected<void, std::string> validate_sha256_text(std::string_view text);

// Whether the file is the announced launcher: the digest text well formed,
// the file starting with the executable signature, its SHA-256 equal to the
// digest (letter case ignored). Streams the file through one 64 KiB buffer.
// Error: one sentence, or the operating system's text for an unreadable file.
[[nodiscard]] std::expected<void, std::string> check_downloaded_launcher(
    const std::filesystem::path& file, std::string_view expected_sha256,
    const ExecutableFormat& format = native_executable_format());

// The same check on the blocking pool, with its own copies of the inputs.
runtime::BlockingTask<std::expected<void, std::string>> verify_download_blocking(
    std::filesystem::path staged, std::string expected_sha256);

}  // namespace launcher::inline self_update
