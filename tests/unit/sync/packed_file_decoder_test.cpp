// Unpacking published files and hashing local ones, on real files.
#include "sync/packed_file_decoder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "fakes/publish_game.hpp"
#include "fakes/temp_folder.hpp"
#include "support/sha256.hpp"
#include "sync/local_file_hash.hpp"

namespace launcher {
namespace {

using testing::read_file;
using testing::TempFolder;
using testing::write_file;

// Packs `content` as one zstd frame at level 3. The buffer starts at ZSTD_compressBound, the
// largest size a frame can take, and is cut to the size the call returns. An error code only fails
// the current test, so a case built on a bad frame still runs and reports.
std::string frame(const std::string& content) {
  std::string packed(ZSTD_compressBound(content.size()), '\0');
  const std::size_t size =
      ZSTD_compress(packed.data(), packed.size(), content.data(), content.size(), 3);
  EXPECT_FALSE(ZSTD_isError(size));
  packed.resize(size);
  return packed;
}

// Bytes that do not compress, so that a cut lands inside the frame's data.
std::string noise(std::size_t length) {
  return testing::incompressible_bytes(length, 1);
}

// A readable line plus 3 MiB of noise. This is enough that hashing and decoding take several
// reads, and the frame stays about as large as the content.
const std::string kContent =
    "the quick brown fox jumps over the lazy dog\n" + noise(3 * 1024 * 1024);

struct DecodeCase {
  const char* name;
  // The bytes the decoder is given, either as the f.zst file or as packed_bytes.
  std::string packed;
  std::string expected_content;  // what files.xml says the file is
  std::uint64_t expected_size;
  std::optional<DownloadFailure> failure;   // none: success
  // nullopt leaves the .tmp unchecked; an empty string requires it to exist and read back empty.
  std::optional<std::string> output_after;  // what the .tmp file holds afterwards
};

// The cases are built anew on each call, so the file pass and the in-memory pass get identical
// inputs. In "one byte more than declared" the frame holds a plus one byte while the manifest
// declares a.size(). The expected .tmp is then empty, not a partial copy of a.
std::vector<DecodeCase> decode_cases() {
  const std::string a = "first frame " + noise(1000);
  const std::string b = "second frame " + noise(2000);
  const std::string whole = frame(kContent);
  // Checked against a digest of the same number of 'z's. The size agrees, so only the SHA-256
  // comparison can refuse it.
  const std::string published_wrong = "other content of the same length";
  return {
      {"single frame", whole, kContent, kContent.size(), std::nullopt, kContent},
      {"two concatenated frames", frame(a) + frame(b), a + b, a.size() + b.size(), std::nullopt,
       a + b},
      {"empty content", frame(""), "", 0, std::nullopt, ""},
      {"cut inside the frame", whole.substr(0, whole.size() / 2), kContent, kContent.size(),
       DownloadFailure::published_change("Could not decompress file: incomplete frame"),
       std::nullopt},
      {"trailing garbage", whole + "junk!", kContent, kContent.size(),
       DownloadFailure::published_change("Could not decompress file: Unknown frame descriptor"),
       std::nullopt},
      {"one byte more than declared", frame(a + "x"), a, a.size(),
       DownloadFailure::published_change("Decoded file exceeds manifest size."), std::string()},
      {"shorter than declared", frame(a), a + "x", a.size() + 1,
       DownloadFailure::published_change("Decoded size or SHA-256 mismatch."), std::nullopt},
      {"same length, other bytes", frame(published_wrong), std::string(published_wrong.size(), 'z'),
       published_wrong.size(),
       DownloadFailure::published_change("Decoded size or SHA-256 mismatch."), std::nullopt},
      {"not zstd at all", "plain text, no frame", "", 0,
       DownloadFailure::published_change("Could not decompress file: Unknown frame descriptor"),
       std::nullopt},
  };
}

// Each case from a packed file and from packed bytes held in memory, one
// after the other on one thread: the decoder the thread keeps must carry
// nothing of a refused file into the next.
TEST(PackedFileDecoder, DecodesOrRefusesAsDeclared) {
  // All file cases run first, then all in-memory ones, in one thread. A refused case is always
  // followed by another case that must decode on its own merits.
  for (const bool in_memory : {false, true})
    for (const DecodeCase& c : decode_cases()) {
      SCOPED_TRACE(std::string(c.name) + (in_memory ? ", in memory" : ", from a file"));
      const TempFolder folder;
      // The in-memory pass writes no f.zst. Its successes show the decoder takes packed_bytes
      // without opening the source path.
      if (!in_memory) write_file(folder / "f.zst", c.packed);
      // The fields are the packed source, the output .tmp, the expected lower-case hex digest and
      // the declared decoded size.
      PackedFileDecode decode{folder / "f.zst", folder / "f.tmp", sha256_hex(c.expected_content),
                              c.expected_size};
      if (in_memory) decode.packed_bytes = c.packed;
      const DownloadResult result = decode_packed_file(decode, runtime::CancellationToken());
      if (c.failure) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), *c.failure);
      } else {
        EXPECT_TRUE(result) << result.error().text;
      }
      if (c.output_after) {
        EXPECT_EQ(read_file(folder / "f.tmp"), *c.output_after);
      }
    }
}

// The size, 3, is right and the digest is right except for letter case. The mismatch message shows
// the hex strings are compared byte for byte.
TEST(PackedFileDecoder, DigestIsComparedExactly) {
  const TempFolder folder;
  write_file(folder / "f.zst", frame("abc"));
  std::string upper = sha256_hex("abc");
  // The char goes through unsigned char because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto result = decode_packed_file({folder / "f.zst", folder / "f.tmp", upper, 3},
                                         runtime::CancellationToken());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Decoded size or SHA-256 mismatch.");
}

// Problems with local paths come back as Kind::message, not as a change in the published file.
// Here the missing source gives errno 2, ENOENT, in the text.
TEST(PackedFileDecoder, LocalFileProblemsAreMessages) {
  const TempFolder folder;
  const auto missing = decode_packed_file({folder / "none.zst", folder / "f.tmp", "", 0},
                                          runtime::CancellationToken());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DownloadFailure::Kind::message);
  EXPECT_NE(missing.error().text.find("(os error 2)"), std::string::npos);

  write_file(folder / "f.zst", frame("abc"));
  // A folder sits where the output file should be created, so opening the .tmp fails even though
  // the source and digest are valid.
  std::filesystem::create_directories(folder / "occupied.tmp");
  const auto blocked =
      decode_packed_file({folder / "f.zst", folder / "occupied.tmp", sha256_hex("abc"), 3},
                         runtime::CancellationToken());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, DownloadFailure::Kind::message);
}

// The token is cancelled before the call, so the result is Kind::cancelled and the .tmp reads back
// empty. No decoded bytes reach it.
TEST(PackedFileDecoder, StopsBeforeTheNextReadOnceCancelled) {
  const TempFolder folder;
  write_file(folder / "f.zst", frame(kContent));
  const runtime::CancellationToken token;
  token.cancel();
  const auto result = decode_packed_file(
      {folder / "f.zst", folder / "f.tmp", sha256_hex(kContent), kContent.size()}, token);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, DownloadFailure::Kind::cancelled);
  EXPECT_EQ(read_file(folder / "f.tmp"), "");
}

// verify_local_file answers false, not an error, for every case that cannot match: a wrong or
// upper-case digest, a missing path, a folder or an unreadable file.
TEST(LocalFileHash, MatchesOnlyTheExactDigestOfAReadableFile) {
  const TempFolder folder;
  write_file(folder / "empty", "");
  write_file(folder / "big", kContent);
  std::filesystem::create_directories(folder / "dir");
  write_file(folder / "locked", "secret");
  ::chmod((folder / "locked").c_str(), 0);
  // chmod 0 does not stop root from reading. So under root the locked file hashes normally and
  // matches.
  const bool running_as_root = ::geteuid() == 0;
  std::string upper = sha256_hex("");
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string expected;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"empty file", folder / "empty", sha256_hex(""), true},
      {"empty file, other digest", folder / "empty", sha256_hex("x"), false},
      {"digest in upper case", folder / "empty", upper, false},
      {"large file over several reads", folder / "big", sha256_hex(kContent), true},
      {"missing file", folder / "none", sha256_hex(""), false},
      {"a folder", folder / "dir", sha256_hex(""), false},
      {"unreadable file", folder / "locked", sha256_hex("secret"), running_as_root},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = verify_local_file(c.path, c.expected, runtime::CancellationToken());
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.matches);
  }

  // Cancellation is the only case shown that yields an error instead of a bool.
  const runtime::CancellationToken cancelled;
  cancelled.cancel();
  const auto stopped = verify_local_file(folder / "big", sha256_hex(kContent), cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(stopped.error().is_cancelled());
}

}  // namespace
}  // namespace launcher
