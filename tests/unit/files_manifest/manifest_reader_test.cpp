/*
 * Checks parse_files_manifest against whole files.xml documents built from strings, and compares
 * the exact error text each one gives. Each rule of the root, the file elements, the numbers, the
 * digests and the paths is tried by a case that keeps it or breaks it. kRoot carries the four root
 * attributes that are accepted, file() writes one element with valid digests and sizes, and
 * manifest() wraps a body in that root. A second test reads every field back. A third builds very
 * large bodies and shows that each still ends in its refusal, and that a cancellation callback
 * stops the work at the first check that returns true.
 */
#include "files_manifest/manifest_reader.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace files_manifest {
namespace {

// 64 lower-case hex digits, the only digest form the cases accept; 63 or 65 digits, or one
// upper-case digit, are refused as invalid metadata.
const std::string kHash(64, 'a');
const std::string kPackedHash(64, 'b');
// 73 characters long, so the first element after it starts at column 74, which is the column the
// unterminated-tag and mismatched-end-tag cases report.
const std::string kRoot =
    R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="7">)";

// One file element; `attributes` replaces the usual ones when given.
std::string file(std::string_view path, std::string_view element = "normal",
                 std::string_view extra = "") {
  // `extra` is appended after the standard attributes and before "/>", so it adds attributes
  // rather than replacing them; a name in it that matches one of these makes a repeated attribute.
  // With kCommon's path the element is 216 characters.
  return std::string("<") + std::string(element) + R"( path=")" + std::string(path) +
         R"(" hash=")" + kHash + R"(" packedHash=")" + kPackedHash + R"(" rawSize="10" size="5")" +
         std::string(extra) + "/>";
}

// A file at common-client/a whose two size strings go in exactly as written, to try the integer
// rules; the digests stay valid so only the sizes can fail.
std::string with_sizes(std::string_view raw_size, std::string_view size) {
  return R"(<normal path="common-client/a" hash=")" + kHash + R"(" packedHash=")" + kPackedHash +
         R"(" rawSize=")" + std::string(raw_size) + R"(" size=")" + std::string(size) + R"("/>)";
}

// A file at common-client/a with both digests as given and sizes of 1, so only the digest rules
// can fail.
std::string with_hashes(std::string_view hash, std::string_view packed_hash) {
  return R"(<normal path="common-client/a" hash=")" + std::string(hash) + R"(" packedHash=")" +
         std::string(packed_hash) + R"(" rawSize="1" size="1"/>)";
}

// A whole document: `body` inside the usual root.
std::string manifest(std::string_view body, std::string_view root = kRoot) {
  // No declaration is added; cases that need one put it in front of the result.
  return std::string(root) + std::string(body) + "</data>";
}

// Included in most documents so they meet the common-client inventory rule. The "no common file"
// case shows that a file under common-client/system/seasonal/ does not meet it. That case also
// lists a path outside the layout, and the inventory error is the one reported.
const std::string kCommon = file("common-client/system/l2.exe");

// One document and the exact text it must fail with, compared whole, including positions.
struct DocumentCase {
  std::string name;
  std::string document;
  std::string error;  // empty: accepted
};

TEST(ManifestReaderTest, EachRuleOfTheDocument) {
  const std::string unexpected = "Unexpected XML content in files.xml.";
  // Any protocol, compression or hash algorithm other than exactly "1", "zstd" and "sha256" gives
  // this one text; values are compared case-sensitively, so "ZSTD" and "SHA256" are refused.
  const std::string legacy =
      "Expected the new Zstandard/SHA-256 files.xml, not the legacy bzip2/MD5 manifest.";
  // Shared by an unknown attribute on a file element and by a second element whose path equals an
  // earlier one once backslashes are read as slashes.
  const std::string unknown_file = "Unknown attribute or duplicate path in files.xml.";
  const std::string declaration = R"(<?xml version="1.0"?>)";
  // Error columns are 1-based and point at the offending mark. Root, kCommon and "</data>" take
  // 296 characters, so an unterminated comment after them is at column 297. The second file starts
  // at column 290, and its 14 characters of tag and 15 of path put the & of &nbsp; at column 319.
  // Several cases fix the order of checks: protocol comes before compression, a repeated attribute
  // before a bad reference, rawSize before size, and overflow before a later bad digit.
  const std::vector<DocumentCase> cases = {
      {"plain", manifest(kCommon), ""},
      {"byte-order mark, declarations, comments and blank lines",
       "\xEF\xBB\xBF" + declaration + "\n<!-- a -->\n" + declaration + "\r\n" +
           manifest("\n\n  <!-- b -->\n\t" + kCommon + "\f\n" + file("common-client/b") + "\n") +
           "\n<!-- c -->\n",
       ""},
      {"declaration inside the root", manifest(declaration + kCommon), unexpected},
      {"declaration after the root", manifest(kCommon) + declaration, unexpected},
      {"self-closing root",
       R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="7"/>)", unexpected},
      {"file element with an end tag",
       manifest(kCommon.substr(0, kCommon.size() - 2) + "></normal>"), unexpected},
      {"document type declaration", "<!DOCTYPE data>" + manifest(kCommon), unexpected},
      {"CDATA section", manifest(kCommon + "<![CDATA[ ]]>"), unexpected},
      {"processing instruction", manifest(kCommon + "<?launcher x?>"), unexpected},
      {"a word of text inside", manifest(kCommon + "x"), unexpected},
      {"a word of text before", "x" + manifest(kCommon), unexpected},
      {"a word of text after", manifest(kCommon) + "x", unexpected},
      {"no-break space is not whitespace", manifest(kCommon + "\xC2\xA0"), unexpected},
      {"another root name", "<files>" + kCommon + "</files>", unexpected},
      {"second root", manifest(kCommon) + kRoot + "</data>", unexpected},
      {"element after the root", manifest(kCommon) + kCommon, unexpected},
      {"other element inside", manifest(kCommon + "<other/>"), unexpected},
      {"nested data", manifest(kCommon + kRoot + "</data>"), unexpected},
      {"file element outside the root", kCommon + manifest(kCommon), unexpected},
      {"file element name in other case", manifest(kCommon + file("common-client/b", "Normal")),
       unexpected},
      {"no end tag of the root", kRoot + kCommon, "Incomplete files.xml."},
      {"empty input", "", "Incomplete files.xml."},
      {"only a declaration", declaration, "Incomplete files.xml."},
      {"protocol 2",
       manifest(kCommon,
                R"(<data protocol="2" compression="zstd" hashAlgorithm="sha256" release="7">)"),
       legacy},
      {"compression in capitals",
       manifest(kCommon,
                R"(<data protocol="1" compression="ZSTD" hashAlgorithm="sha256" release="7">)"),
       legacy},
      {"hash algorithm in capitals",
       manifest(kCommon,
                R"(<data protocol="1" compression="zstd" hashAlgorithm="SHA256" release="7">)"),
       legacy},
      {"no protocol",
       manifest(kCommon, R"(<data compression="zstd" hashAlgorithm="sha256" release="7">)"),
       "files.xml is missing protocol."},
      {"protocol checked before compression",
       manifest(kCommon, R"(<data compression="bzip2" hashAlgorithm="md5" release="7">)"),
       "files.xml is missing protocol."},
      {"no release",
       manifest(kCommon, R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256">)"),
       "files.xml is missing release."},
      {"attributes in any order, single quotes",
       manifest(kCommon,
                R"(<data release='7' hashAlgorithm='sha256' protocol='1' compression='zstd'>)"),
       ""},
      {"namespace declaration",
       manifest(
           kCommon,
           R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="7" xmlns="urn:x">)"),
       "Unknown files.xml root attribute."},
      {"fifth root attribute",
       manifest(
           kCommon,
           R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="7" extra="">)"),
       "Unknown files.xml root attribute."},
      {"repeated root attribute",
       manifest(
           kCommon,
           R"(<data protocol="1" protocol="1" compression="zstd" hashAlgorithm="sha256" release="7">)"),
       "Duplicate XML attribute."},
      {"sixth file attribute", manifest(file("common-client/a", "normal", R"( extra="")")),
       unknown_file},
      {"path listed twice", manifest(kCommon + kCommon), unknown_file},
      {"path listed with both separators",
       manifest(file("common-client/system/a") + file("common-client\\system\\a", "critical")),
       unknown_file},
      {"repeated file attribute", manifest(file("common-client/a", "normal", R"( size="5")")),
       "Duplicate XML attribute."},
      {"repeated attribute before a bad reference",
       manifest(file("common-client/a", "normal", R"( size="5" extra="&bad;")")),
       "Duplicate XML attribute."},
      {"file without hash",
       manifest(R"(<normal path="common-client/a" packedHash=")" + kPackedHash +
                R"(" rawSize="1" size="1"/>)"),
       "files.xml is missing hash."},
      {"file without path", manifest(R"(<normal hash="x"/>)"), "files.xml is missing path."},
      {"bad path", manifest(kCommon + file("common-client/a/../b")),
       "Invalid client-relative path: common-client/a/../b"},
      {"tab in a path is kept and refused", manifest(kCommon + file("common-client/a\tb")),
       "Invalid client-relative path: common-client/a\tb"},
      {"line feed reference in a path", manifest(kCommon + file("common-client/a&#10;b")),
       "Invalid client-relative path: common-client/a\nb"},
      {"rawSize +5", manifest(kCommon + with_sizes("+5", "1")), ""},
      {"rawSize 0", manifest(kCommon + with_sizes("0", "1")), ""},
      {"rawSize -1", manifest(kCommon + with_sizes("-1", "1")), "invalid digit found in string"},
      {"rawSize +", manifest(kCommon + with_sizes("+", "1")), "invalid digit found in string"},
      {"rawSize with a space", manifest(kCommon + with_sizes(" 1", "1")),
       "invalid digit found in string"},
      {"size empty", manifest(kCommon + with_sizes("1", "")),
       "cannot parse integer from empty string"},
      {"rawSize checked before size", manifest(kCommon + with_sizes("x", "")),
       "invalid digit found in string"},
      {"largest size", manifest(kCommon + with_sizes("18446744073709551615", "1")), ""},
      {"size too large", manifest(kCommon + with_sizes("1", "18446744073709551616")),
       "number too large to fit in target type"},
      {"overflow before a bad digit", manifest(kCommon + with_sizes("99999999999999999999x", "1")),
       "number too large to fit in target type"},
      {"size 0", manifest(kCommon + with_sizes("1", "0")),
       "Invalid file metadata: common-client/a"},
      {"upper-case digest",
       manifest(kCommon + with_hashes(std::string(63, 'a') + "A", kPackedHash)),
       "Invalid file metadata: common-client/a"},
      {"63 digits", manifest(kCommon + with_hashes(std::string(63, 'a'), kPackedHash)),
       "Invalid file metadata: common-client/a"},
      {"65 digits", manifest(kCommon + with_hashes(kHash, std::string(65, 'b'))),
       "Invalid file metadata: common-client/a"},
      {"no file elements", manifest(""), "The manifest needs a release number and game files."},
      {"empty release",
       manifest(kCommon,
                R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="">)"),
       "The manifest needs a release number and game files."},
      {"no common file",
       manifest(file("common-client/system/seasonal/a") + file("mods/effects/high/b")),
       "The manifest must include the common-client inventory for repairs."},
      {"path outside the layout", manifest(kCommon + file("other/a")),
       "Place other/a under common-client/, with realm/mod variants inside common-client/system/."},
      {"variant storage destination", manifest(kCommon + file("common-client/system/Test/a")),
       "Variant storage folder is not an install destination: common-client/system/Test/a"},
      {"paths differing in ASCII case",
       manifest(file("common-client/system/a.dat") + file("common-client/System/a.dat")),
       "Paths collide on Windows: common-client/system/a.dat"},
      {"paths differing in non-ASCII case",
       manifest(file("common-client/\xC3\x89.dat") + file("common-client/\xC3\xA9.dat")), ""},
      {"file where a folder must be",
       manifest(file("common-client/data") + file("common-client/Data/x.dat")),
       "File/directory collision: common-client/data/x.dat"},
      {"ampersand reference", manifest(kCommon + file("common-client/a&amp;b")), ""},
      {"unknown entity is the reader's error", manifest(kCommon + file("common-client/a&nbsp;b")),
       "unknown entity reference &nbsp; at line 1, column 319"},
      {"unterminated comment", manifest(kCommon) + "<!-- x",
       "Invalid files.xml: unterminated comment at line 1, column 297"},
      {"unterminated tag", kRoot + R"(<normal path="a")",
       "Invalid files.xml: unterminated tag at line 1, column 74"},
      {"mismatched end tag", kRoot + "</date>",
       "Invalid files.xml: end tag </date> does not match <data> at line 1, column 74"},
      {"unmatched end tag", "</data>",
       "Invalid files.xml: end tag </data> without a start tag at line 1, column 1"},
      {"unquoted value", manifest(kCommon, R"(<data protocol=1>)"),
       "value of attribute protocol is not quoted at line 1, column 16"},
      {"attribute without a value", manifest(kCommon, R"(<data protocol>)"),
       "attribute protocol has no value at line 1, column 7"},
      {"value not UTF-8", manifest(kCommon, "<data protocol=\"\xFF\">"),
       "value of attribute protocol is not valid UTF-8 at line 1, column 17"},
  };
  // SCOPED_TRACE adds the case name to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_files_manifest(c.document);
    if (c.error.empty()) {
      // The streamed error() is evaluated only when the expectation fails, that is, when there is
      // no value and so an error exists.
      EXPECT_TRUE(result.has_value()) << result.error();
    } else {
      // An ASSERT returns from the whole test, so an unexpected acceptance stops the remaining
      // cases rather than reading error() from a success.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

// Shows what the reader stores. References are decoded (&#9; becomes a tab, &#233; the two UTF-8
// bytes of é), the release is kept untrimmed, and backslashes in a path become slashes. A leading
// + on rawSize reads as 12, and a critical element sets critical while a normal one leaves it
// false.
TEST(ManifestReaderTest, ReadsEveryFieldAsWritten) {
  const std::string document =
      std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)") + "\n" +
      manifest(
          "\n<critical path='common-client\\system\\l2.exe' size='9' rawSize='+12' hash='" + kHash +
              "' packedHash='" + kPackedHash + "'/>\n" +
              file("common-client/a&amp;b&#x20;&#233;&apos;.dat") + "\n",
          R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release=" r&#9;1 &lt;&gt;&quot;&apos;">)");
  const auto result = parse_files_manifest(document);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->release, " r\t1 <>\"'");
  // Each entry pairs the stored path with its fields; the second file carries file()'s default
  // rawSize 10 and size 5.
  const ManifestFiles expected = {
      {"common-client/a&b \xC3\xA9'.dat", ManifestFile{.hash = kHash,
                                                       .packed_hash = kPackedHash,
                                                       .raw_size = 10,
                                                       .size = 5,
                                                       .critical = false}},
      {"common-client/system/l2.exe",
       ManifestFile{
           .hash = kHash, .packed_hash = kPackedHash, .raw_size = 12, .size = 9, .critical = true}},
  };
  EXPECT_EQ(result->files, expected);
}

// Bodies large in one way each: the attributes of one tag, the depth of one
// path, the number of files. The sync job's tests read them at the 16 MiB
// limit, where a pass that is not linear in the size would take hours.

std::string root_with_attributes(std::size_t count, std::string_view last = "") {
  // Left without ">" so the generated attributes and `last` can be appended before the tag is
  // closed.
  std::string root = R"(<data protocol="1" compression="zstd" hashAlgorithm="sha256" release="7")";
  // Names a0, a1 and so on; none is a root attribute, so any one of them alone gives the
  // unknown-attribute error.
  for (std::size_t i = 0; i < count; ++i) root += " a" + std::to_string(i) + R"(="")";
  // With `last` set to a0="", the repeat comes after all 100,000 names. The expected error is
  // still the duplicate one, so repeats are found over the whole tag before names are judged.
  return manifest(kCommon, root + std::string(last) + ">");
}

// "common-client/d/" and `components` more components of 39 characters.
std::string deep_path(std::size_t components) {
  std::string path = "common-client/d";
  // Each step adds 40 characters, so 20,000 components give 15 + 800,000 = 800,015 characters.
  for (std::size_t i = 0; i < components; ++i) path += "/abcdefghijklmnopqrstuvwxyz0123456789abc";
  return path;
}

std::string many_files(std::size_t count, std::string_view last) {
  std::string body;
  for (std::size_t i = 0; i < count; ++i) {
    // Names file0.bin, file1.bin and so on in one folder, all siblings, so only `last` can
    // collide.
    body += file("common-client/data/file" + std::to_string(i) + ".bin") + "\n";
  }
  return manifest(body + std::string(last));
}

struct LargeCase {
  std::string name;
  std::string document;
  std::string error;
  bool stoppable = true;  // long enough to meet a cancellation check
};

TEST(ManifestReaderTest, LargeBodiesEndWithTheirRefusalOrAtAStop) {
  const std::string deep = deep_path(20'000);
  // The deep-path case passes stoppable = false, so its refusal is checked but the stop run is
  // skipped; the other three also run with a stop.
  const std::vector<LargeCase> cases = {
      {"100,000 attributes on the root", root_with_attributes(100'000),
       "Unknown files.xml root attribute."},
      {"the first of 100,000 attributes again at the end",
       root_with_attributes(100'000, R"( a0="")"), "Duplicate XML attribute."},
      {"a file 20,000 folders below another",
       manifest(kCommon + file("common-client/d") + file(deep)),
       "File/directory collision: " + deep, false},
      {"the last of many files inside the first",
       many_files(10'000, file("common-client/data/file0.bin/x")),
       "File/directory collision: common-client/data/file0.bin/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = parse_files_manifest(c.document);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    if (!c.stoppable) continue;
    // A stop asked for at the second check, well inside the body.
    int asked = 0;
    // The callback returns false on its first call and true on its second.
    const auto stopped = parse_files_manifest(c.document, [&asked] { return ++asked > 1; });
    ASSERT_FALSE(stopped.has_value());
    EXPECT_EQ(stopped.error(), kManifestWorkCancelled);
    // A count of exactly 2 shows that the parser gives up at the first true answer and calls the
    // callback no more.
    EXPECT_EQ(asked, 2);
  }
}

}  // namespace
}  // namespace files_manifest
