/*
 * Tests the checks a downloaded launcher must pass before it may replace the running one.
 * validate_sha256_text accepts exactly 64 hex digits of either case and nothing else.
 * check_downloaded_launcher refuses a malformed digest before it opens the file, an entry that is
 * not a regular file, content without the format's signature, a Linux header for another machine,
 * and content whose SHA-256 differs from the digest. The cases are written into a temporary folder
 * for both formats, and each outcome is compared as text: "accepted" or the exact error. Further
 * tests cover the file identity the check returns and verify_download_blocking agreeing with the
 * direct check.
 */
#include "self_update/launcher_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "support/file_identity.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

// The error for a digest that is not 64 hex digits; the "malformed digest" case shows it is given
// even when no file exists.
constexpr std::string_view kMalformedDigest =
    "The launcher JSON must contain a valid SHA-256 checksum. Publish it using release:launcher.";
constexpr std::string_view kDigestMismatch =
    "The downloaded updater checksum does not match the release JSON. Retry after the release "
    "upload finishes.";

// Readable in a failure message, unlike the expected itself.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? std::string("accepted") : result.error();
}

// Changes only ASCII a-z, so a digest in upper case keeps its decimal digits and differs only in
// its letters.
std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(ValidateSha256TextTest, AcceptsSixtyFourHexDigitsOnly) {
  const std::string digits = "0123456789abcdef";
  // Four copies of the 16 hex digits give the 64-character lowercase digest that every case is
  // built from.
  const std::string lower = digits + digits + digits + digits;
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {lower, true},
      {upper_case(lower), true},
      {"0123456789ABCDEFabcdef" + lower.substr(22), true},
      {lower.substr(1), false},
      {lower + "0", false},
      {lower + "\n", false},
      {" " + lower.substr(1), false},
      {"0x" + lower.substr(2), false},
      {lower.substr(1) + "g", false},
      {lower.substr(1) + "\xE9", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(debug_quoted(c.text));
    EXPECT_EQ(outcome(validate_sha256_text(c.text)),
              c.accepted ? "accepted" : std::string(kMalformedDigest));
  }
}

// How the tested path is set up on disk before the check runs.
enum class Entry { kFile, kMissing, kFolder, kLinkToFile, kFifo };

// One check: format is the executable format expected, content is written only for kFile and
// kLinkToFile, and result is "accepted" or the exact error.
struct CheckCase {
  std::string name;
  const ExecutableFormat* format;
  Entry entry;
  std::string content;
  std::string expected_sha256;
  std::string result;  // "accepted" or the error
};

// The same situations for both systems' executables.
std::vector<CheckCase> check_cases() {
  // A well-formed digest, for the cases that are refused before any content is compared.
  const std::string good_form(64, 'a');
  std::vector<CheckCase> cases;
  // Each system is paired with the other system's format and with its own signature bytes in
  // another order, so both a near miss and a foreign executable are tried.
  for (const auto& [system, format, other, swapped] :
       {std::tuple{"linux", &kLinuxExecutable, &kWindowsExecutable, std::string("ELF\x7F")},
        std::tuple{"windows", &kWindowsExecutable, &kLinuxExecutable, std::string("ZM")}}) {
    const std::string sig(format->signature);
    const std::string refusal(format->refusal);
    const std::string program = sig + "the new launcher";
    // The case names treat 65,536 bytes as one read buffer: exact_buffer fills one, one_more
    // spills one byte into a second read, and one_more_changed differs only in that byte.
    std::string exact_buffer(65'536, 'x');
    exact_buffer.replace(0, sig.size(), sig);
    const std::string one_more = exact_buffer + "y";
    std::string one_more_changed = one_more;
    one_more_changed.back() = 'z';
    const auto add = [&](std::string name, const ExecutableFormat* f, Entry entry,
                         std::string content, std::string digest, std::string result) {
      cases.push_back({fmt::format("{} {}", system, name), f, entry, std::move(content),
                       std::move(digest), std::move(result)});
    };
    add("matching upper-case digest", format, Entry::kFile, program,
        upper_case(sha256_hex(program)), "accepted");
    // A 3-character digest with no file at all gives the digest error rather than a missing-file
    // error, so the digest is judged before the file is opened.
    add("malformed digest before the file is opened", format, Entry::kMissing, "", "abc",
        std::string(kMalformedDigest));
    // With a good digest the open fails, and the missing file is reported with the system's own
    // text for ENOENT.
    add("missing file", format, Entry::kMissing, "", good_form, os_error_text(ENOENT));
    add("folder", format, Entry::kFolder, "", good_form, std::string(kNotARegularFile));
    // The check judges what a rename would move: the link, not its target.
    add("link to a matching file", format, Entry::kLinkToFile, program, sha256_hex(program),
        std::string(kNotARegularFile));
    // Opening a FIFO for reading would block until a writer came; the expected refusal shows that
    // the check sees it is not a regular file without that wait.
    add("FIFO, refused without waiting for a writer", format, Entry::kFifo, "", good_form,
        std::string(kNotARegularFile));
    // A single signature byte with its own matching digest is refused as not an executable, so a
    // short file fails at the signature, not at the digest.
    add("one byte", format, Entry::kFile, sig.substr(0, 1), sha256_hex(sig.substr(0, 1)), refusal);
    // The empty file is refused as a mismatch even though the digest given is that of empty
    // content.
    add("empty file, even against the empty digest", format, Entry::kFile, "", sha256_hex(""),
        std::string(kDigestMismatch));
    add("signature with other content", format, Entry::kFile, program,
        sha256_hex(sig + "another launcher"), std::string(kDigestMismatch));
    add("signature bytes swapped", format, Entry::kFile, swapped + "rest",
        sha256_hex(swapped + "rest"), refusal);
    add("the other system's executable", format, Entry::kFile,
        std::string(other->signature) + "rest", sha256_hex(std::string(other->signature) + "rest"),
        refusal);
    add("exactly one buffer", format, Entry::kFile, exact_buffer, sha256_hex(exact_buffer),
        "accepted");
    add("one byte past a buffer", format, Entry::kFile, one_more, sha256_hex(one_more), "accepted");
    // The byte of the second read counts as much as the first read's.
    add("one byte past a buffer, that byte changed", format, Entry::kFile, one_more,
        sha256_hex(one_more_changed), std::string(kDigestMismatch));
  }
  return cases;
}

TEST(CheckDownloadedLauncherTest, SignatureThenDigest) {
  const TempFolder folder;
  int index = 0;
  for (const CheckCase& c : check_cases()) {
    SCOPED_TRACE(c.name);
    // A fresh name for each case keeps files left by earlier cases from affecting later ones.
    const std::filesystem::path file = folder / fmt::format("download-{}", index++);
    if (c.entry == Entry::kFile) write_file(file, c.content);
    if (c.entry == Entry::kFolder) std::filesystem::create_directory(file);
    if (c.entry == Entry::kLinkToFile) {
      write_file(file.string() + ".target", c.content);
      std::filesystem::create_symlink(file.string() + ".target", file);
    }
    if (c.entry == Entry::kFifo) {
      // ASSERT ends the test if the FIFO cannot be made, so no later case runs against a missing
      // entry.
      ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
    }
    EXPECT_EQ(outcome(check_downloaded_launcher(file, c.expected_sha256, *c.format)), c.result);
  }
}

// The start of an ELF file for `machine`: the identification, e_type and
// e_machine in the machine's byte order, the rest of a header's worth zero.
std::string elf_start(const ElfMachine machine) {
  // A 64-byte header; every field not set below stays zero.
  std::string bytes(64, '\0');
  bytes.replace(0, 4, "\x7F"
                      "ELF");
  // Bytes 4 and 5 take the word size and byte order exactly as given, so invalid values can be
  // built for the refusal cases.
  bytes[4] = static_cast<char>(machine.word_size);
  bytes[5] = static_cast<char>(machine.byte_order);
  bytes[6] = 1;  // EV_CURRENT
  // The 16-bit instruction set is split and written to bytes 18 and 19 in the order that
  // byte_order gives: 1 puts the low byte first, any other value the high byte first. For 183, low
  // is 183 and high is 0.
  const auto low = static_cast<char>(machine.instruction_set & 0xFF);
  const auto high = static_cast<char>(machine.instruction_set >> 8);
  bytes[18] = machine.byte_order == 1 ? low : high;
  bytes[19] = machine.byte_order == 1 ? high : low;
  return bytes;
}

// The two machines the tests swap between; the other cases change one field of these.
constexpr ElfMachine kX86_64{.word_size = 2, .byte_order = 1, .instruction_set = 62};
constexpr ElfMachine kAArch64{.word_size = 2, .byte_order = 1, .instruction_set = 183};

TEST(ElfMachineTest, ReadsWordSizeByteOrderAndInstructionSet) {
  EXPECT_EQ(elf_machine_of(elf_start(kX86_64)), kX86_64);
  EXPECT_EQ(elf_machine_of(elf_start(kAArch64)), kAArch64);
  const ElfMachine big_endian_s390{.word_size = 2, .byte_order = 2, .instruction_set = 22};
  EXPECT_EQ(elf_machine_of(elf_start(big_endian_s390)), big_endian_s390);
  const ElfMachine arm32{.word_size = 1, .byte_order = 1, .instruction_set = 40};
  EXPECT_EQ(elf_machine_of(elf_start(arm32)), arm32);
  // Cut to 19 bytes, the header ends before the second instruction-set byte, so no machine is
  // read.
  EXPECT_EQ(elf_machine_of(elf_start(kX86_64).substr(0, 19)), std::nullopt);
  // A word size of 3 or a byte order of 0 is not a valid value, so no machine is reported.
  EXPECT_EQ(elf_machine_of(elf_start({.word_size = 3, .byte_order = 1, .instruction_set = 62})),
            std::nullopt);
  EXPECT_EQ(elf_machine_of(elf_start({.word_size = 2, .byte_order = 0, .instruction_set = 62})),
            std::nullopt);
}

TEST(CheckDownloadedLauncherTest, RefusesALinuxProgramForAnotherMachine) {
  // A Linux format fixed to x86-64, whatever machine runs the test.
  const ExecutableFormat format = linux_executable_for(kX86_64);
  const std::string refusal(kLinuxExecutable.refusal);
  const std::string foreign(kForeignMachineRefusal);
  // Each foreign case changes a single field of the x86-64 header. A word size of 0, or a header
  // too short to name a machine, is refused as not a Linux executable at all rather than as one
  // for another machine.
  const struct {
    std::string_view name;
    std::string content;
    std::string result;
  } cases[] = {
      {"this machine", elf_start(kX86_64) + "code", "accepted"},
      {"AArch64", elf_start(kAArch64) + "code", foreign},
      {"32-bit x86-64 encoding", elf_start({.word_size = 1, .byte_order = 1, .instruction_set = 62}),
       foreign},
      {"big-endian", elf_start({.word_size = 2, .byte_order = 2, .instruction_set = 62}), foreign},
      {"no word size", elf_start({.word_size = 0, .byte_order = 1, .instruction_set = 62}),
       refusal},
      {"too short to name a machine", elf_start(kX86_64).substr(0, 19), refusal},
  };
  const TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = folder / "download";
    write_file(file, c.content);
    // The digest always matches the content, so only the header decides the result.
    EXPECT_EQ(outcome(check_downloaded_launcher(file, sha256_hex(c.content), format)), c.result);
  }
}

// The first bytes of the running test program, built for this machine.
std::string own_start() {
  std::string bytes;
  // /proc/self/exe is the running test binary, so its first 64 bytes name the machine the test was
  // built for.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  bytes.resize(64);
  in.read(bytes.data(), 64);
  return bytes;
}

TEST(CheckDownloadedLauncherTest, TheNativeFormatIsTheRunningProgramsMachine) {
  const auto own = elf_machine_of(own_start());
  ASSERT_TRUE(own.has_value());
  // The other machine is whichever of the two constants this one is not.
  const ElfMachine other = *own == kAArch64 ? kX86_64 : kAArch64;
  const TempFolder folder;
  const std::string ours = own_start() + "the new launcher";
  const std::string theirs = elf_start(other) + "the new launcher";
  write_file(folder / "ours", ours);
  write_file(folder / "theirs", theirs);
  // Called without a format, the check judges against the running program's machine: the test's
  // own header is accepted and the other machine's is refused.
  EXPECT_EQ(outcome(check_downloaded_launcher(folder / "ours", sha256_hex(ours))), "accepted");
  EXPECT_EQ(outcome(check_downloaded_launcher(folder / "theirs", sha256_hex(theirs))),
            std::string(kForeignMachineRefusal));
}

TEST(CheckDownloadedLauncherTest, GivesTheIdentityOfTheFileItRead) {
  const TempFolder folder;
  const std::string program = own_start() + "launcher";
  write_file(folder / "staged", program);
  // The identity returned must equal that of the staged file when it is read again afterwards.
  const auto checked = check_downloaded_launcher_file(folder / "staged", sha256_hex(program));
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(*checked, file_identity(folder / "staged"));
}

TEST(VerifyDownloadBlockingTest, GivesTheDirectCheckResult) {
  const TempFolder folder;
  const std::string program = own_start() + "launcher";
  write_file(folder / "staged", program);
  const std::string digest = sha256_hex(program);
  const std::string other_digest = sha256_hex("something else");
  for (const std::string& sha256 : {digest, other_digest}) {
    SCOPED_TRACE(sha256);
    // The outer expected from wait must hold a value for both digests, including the one the check
    // refuses; only the inner result differs.
    auto task = verify_download_blocking(folder / "staged", sha256);
    const auto result = task.wait();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(outcome(*result), outcome(check_downloaded_launcher(folder / "staged", sha256)));
  }
  // Both outcomes occur, so the comparison above means something.
  EXPECT_TRUE(check_downloaded_launcher(folder / "staged", digest));
  EXPECT_FALSE(check_downloaded_launcher(folder / "staged", other_digest));
}

}  // namespace
}  // namespace launcher
