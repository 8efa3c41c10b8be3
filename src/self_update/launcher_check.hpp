#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/blocking_pool.hpp"
#include "support/file_identity.hpp"

namespace launcher::inline self_update {

// Which machines an ELF program runs on: its word size (EI_CLASS), byte
// order (EI_DATA) and instruction set (e_machine).
struct ElfMachine {
  std::uint8_t word_size = 0;
  std::uint8_t byte_order = 0;
  std::uint16_t instruction_set = 0;
  bool operator==(const ElfMachine&) const = default;
};

// The machine the start of an ELF file names; none when it is too short to
// say or its word size or byte order is none that ELF knows.
std::optional<ElfMachine> elf_machine_of(std::string_view start);

// How an executable of the running system starts, and what the player reads
// when a download does not.
struct ExecutableFormat {
  std::string_view signature;  // "MZ" for Windows, 0x7F "ELF" for Linux
  std::string_view refusal;    // "The downloaded update is not a ... executable."
  // Linux: the machine the program must be built for, so that an update
  // never leaves a launcher this computer cannot start; none: any.
  std::optional<ElfMachine> machine = std::nullopt;
};

inline constexpr ExecutableFormat kWindowsExecutable{
    "MZ", "The downloaded update is not a Windows executable."};
inline constexpr ExecutableFormat kLinuxExecutable{
    "\x7F"
    "ELF",
    "The downloaded update is not a Linux executable."};
inline constexpr std::string_view kForeignMachineRefusal =
    "The downloaded update is not a Linux executable for this machine.";
inline constexpr std::string_view kNotARegularFile = "The downloaded update is not a regular file.";

// A Linux executable for `machine` only.
ExecutableFormat linux_executable_for(ElfMachine machine);

// The format of this build's own executable; on Linux for the machine the
// running program's own file is built for.
const ExecutableFormat& native_executable_format();

// 64 hexadecimal digits in either case, nothing else.
[[nodiscard]] std::expected<void, std::string> validate_sha256_text(std::string_view text);

// Whether the file is the announced launcher: the digest text well formed,
// the file itself a regular file (a link is not followed), starting with the
// executable signature of the right machine, its SHA-256 equal to the
// digest (letter case ignored). Streams the file through one 64 KiB buffer.
// Gives the identity of the file it read, so that a caller who later moves
// it by its name can tell that the name still leads to it. Error: one
// sentence, or the operating system's text for an unreadable file.
[[nodiscard]] std::expected<FileIdentity, std::string> check_downloaded_launcher_file(
    const std::filesystem::path& file, std::string_view expected_sha256,
    const ExecutableFormat& format = native_executable_format());

// The same, for a caller that does not need the identity.
[[nodiscard]] std::expected<void, std::string> check_downloaded_launcher(
    const std::filesystem::path& file, std::string_view expected_sha256,
    const ExecutableFormat& format = native_executable_format());

// The same check on the blocking pool, with its own copies of the inputs.
runtime::BlockingTask<std::expected<void, std::string>> verify_download_blocking(
    std::filesystem::path staged, std::string expected_sha256);

}  // namespace launcher::inline self_update
