#include "self_update/launcher_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "fakes/temp_folder.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace launcher {
namespace {

using testing::TempFolder;
using testing::write_file;

constexpr std::string_view kMalformedDigest =
    "The launcher JSON must contain a valid SHA-256 checksum. Publish it using release:launcher.";
constexpr std::string_view kDigestMismatch =
    "The downloaded updater checksum does not match the release JSON. Retry after the release "
    "upload finishes.";

// Readable in a failure message, unlike the expected itself.
std::string outcome(const std::expected<void, std::string>& result) {
  return result ? std::string("accepted") : result.error();
}

std::string upper_case(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

TEST(ValidateSha256TextTest, AcceptsSixtyFourHexDigitsOnly) {
  const std::string digits = "0123456789abcdef";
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

enum class Entry { kFile, kMissing, kFolder };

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
  const std::string good_form(64, 'a');
  std::vector<CheckCase> cases;
  for (const auto& [system, format, other, swapped] :
       {std::tuple{"linux", &kLinuxExecutable, &kWindowsExecutable, std::string("ELF\x7F")},
        std::tuple{"windows", &kWindowsExecutable, &kLinuxExecutable, std::string("ZM")}}) {
    const std::string sig(format->signature);
    const std::string refusal(format->refusal);
    const std::string program = sig + "the new launcher";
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
    add("malformed digest before the file is opened", format, Entry::kMissing, "", "abc",
        std::string(kMalformedDigest));
    add("missing file", format, Entry::kMissing, "", good_form, os_error_text(ENOENT));
    add("folder", format, Entry::kFolder, "", good_form, os_error_text(EISDIR));
    add("one byte", format, Entry::kFile, sig.substr(0, 1), sha256_hex(sig.substr(0, 1)), refusal);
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
    const std::filesystem::path file = folder / fmt::format("download-{}", index++);
    if (c.entry == Entry::kFile) write_file(file, c.content);
    if (c.entry == Entry::kFolder) std::filesystem::create_directory(file);
    EXPECT_EQ(outcome(check_downloaded_launcher(file, c.expected_sha256, *c.format)), c.result);
  }
}

TEST(VerifyDownloadBlockingTest, GivesTheDirectCheckResult) {
  const TempFolder folder;
  const std::string program = std::string(native_executable_format().signature) + "launcher";
  write_file(folder / "staged", program);
  const std::string digest = sha256_hex(program);
  const std::string other_digest = sha256_hex("something else");
  for (const std::string& sha256 : {digest, other_digest}) {
    SCOPED_TRACE(sha256);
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
