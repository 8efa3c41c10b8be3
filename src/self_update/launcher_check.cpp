#include "self_update/launcher_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

#include "platform/running_program.hpp"
#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

namespace launcher::inline self_update {
namespace {

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kReadSize = 65'536;

constexpr std::string_view kMalformedDigest =
    "The launcher JSON must contain a valid SHA-256 checksum. Publish it using release:launcher.";
constexpr std::string_view kDigestMismatch =
    "The downloaded updater checksum does not match the release JSON. Retry after the release "
    "upload finishes.";

// Where the ELF identification says what it is for: EI_CLASS and EI_DATA in
// e_ident, then e_machine after e_type, at the same place for every word size.
constexpr std::size_t kWordSizeAt = 4;
constexpr std::size_t kByteOrderAt = 5;
constexpr std::size_t kInstructionSetAt = 18;
constexpr std::size_t kMachineEnd = kInstructionSetAt + 2;
constexpr std::uint8_t kLittleEndian = 1;  // ELFDATA2LSB
constexpr std::uint8_t kBigEndian = 2;     // ELFDATA2MSB

bool is_hex_digit(const char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::uint8_t byte_at(const std::string_view bytes, const std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

// The machine of the running program's own file, which is built for this
// computer by definition. Unknown (no program has word size 0) when the
// file cannot be read: then no download can be shown to run here, and none
// passes.
ElfMachine running_machine() {
  const auto start = platform::running_program_start(kMachineEnd);
  return (start ? elf_machine_of(*start) : std::nullopt).value_or(ElfMachine{});
}

// The first data read is the signature test: it holds the whole header
// unless the file is shorter than that.
std::expected<void, std::string> check_signature(const std::string_view first,
                                                 const ExecutableFormat& format) {
  if (!first.starts_with(format.signature)) return std::unexpected(std::string(format.refusal));
  if (!format.machine) return {};
  const auto machine = elf_machine_of(first);
  if (!machine) return std::unexpected(std::string(format.refusal));
  if (*machine != *format.machine) return std::unexpected(std::string(kForeignMachineRefusal));
  return {};
}

}  // namespace

std::optional<ElfMachine> elf_machine_of(const std::string_view start) {
  if (start.size() < kMachineEnd) return std::nullopt;
  const std::uint8_t word_size = byte_at(start, kWordSizeAt);
  const std::uint8_t byte_order = byte_at(start, kByteOrderAt);
  if ((word_size != 1 && word_size != 2) ||
      (byte_order != kLittleEndian && byte_order != kBigEndian)) {
    return std::nullopt;
  }
  const std::uint8_t first = byte_at(start, kInstructionSetAt);
  const std::uint8_t second = byte_at(start, kInstructionSetAt + 1);
  const auto instruction_set = static_cast<std::uint16_t>(
      byte_order == kLittleEndian ? first | (second << 8) : (first << 8) | second);
  return ElfMachine{
      .word_size = word_size, .byte_order = byte_order, .instruction_set = instruction_set};
}

ExecutableFormat linux_executable_for(const ElfMachine machine) {
  ExecutableFormat format = kLinuxExecutable;
  format.machine = machine;
  return format;
}

const ExecutableFormat& native_executable_format() {
#ifdef _WIN32
  return kWindowsExecutable;
#else
  static const ExecutableFormat format = linux_executable_for(running_machine());
  return format;
#endif
}

std::expected<void, std::string> validate_sha256_text(const std::string_view text) {
  if (text.size() != kDigestLength) return std::unexpected(std::string(kMalformedDigest));
  for (const char c : text) {
    if (!is_hex_digit(c)) return std::unexpected(std::string(kMalformedDigest));
  }
  return {};
}

std::expected<FileIdentity, std::string> check_downloaded_launcher_file(
    const std::filesystem::path& file, const std::string_view expected_sha256,
    const ExecutableFormat& format) {
  // A release without a usable digest is the publisher's fault, whatever was
  // downloaded; say so before looking at the file.
  LAUNCHER_TRY(validate_sha256_text(expected_sha256));

  // Whatever is checked here is what a rename later puts in the launcher's
  // place, so a link is judged as itself, never as what it points to; a FIFO
  // must not hold the open up before it is refused.
  const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) {
    const int error = errno;
    struct stat entry {};
    if (error == ELOOP && ::lstat(file.c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
      return std::unexpected(std::string(kNotARegularFile));
    }
    return std::unexpected(os_error_text(error));
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return std::unexpected(last_os_error_text());
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(kNotARegularFile));

  Sha256 digest;
  std::vector<char> buffer(kReadSize);
  bool first_read = true;
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (got == 0) break;
    const std::string_view bytes(buffer.data(), static_cast<std::size_t>(got));
    if (first_read) {
      // Anything but a program for this system and this machine is refused
      // as such: the player learns that rather than a checksum story.
      LAUNCHER_TRY(check_signature(bytes, format));
      first_read = false;
    }
    digest.update(bytes);
  }
  // An empty file never reached the signature test; it is no launcher either,
  // even against a digest of nothing.
  if (first_read) return std::unexpected(std::string(kDigestMismatch));

  if (digest.finish_hex() != ascii_lowercase(expected_sha256)) {
    return std::unexpected(std::string(kDigestMismatch));
  }
  return identity_of(status);
}

std::expected<void, std::string> check_downloaded_launcher(const std::filesystem::path& file,
                                                           const std::string_view expected_sha256,
                                                           const ExecutableFormat& format) {
  LAUNCHER_TRY(check_downloaded_launcher_file(file, expected_sha256, format));
  return {};
}

runtime::BlockingTask<std::expected<void, std::string>> verify_download_blocking(
    std::filesystem::path staged, std::string expected_sha256) {
  return runtime::spawn_blocking(
      [staged = std::move(staged), expected_sha256 = std::move(expected_sha256)] {
        return check_downloaded_launcher(staged, expected_sha256);
      });
}

}  // namespace launcher::inline self_update
