/*
 * Tests the update job's JSON form and the file names built around it. write_update_job turns a
 * Job into one compact object with its keys in struct order, and read_update_job accepts only that
 * shape back. The path helpers place the backup and staged files beside the target, and the job
 * file, markers and helper copy in the app-data folder. The owner functions run the naming in
 * reverse, returning a pid only for a name in exactly the form the builders produce. Table-driven
 * tests wrap each row in SCOPED_TRACE so that a failure shows its input.
 */
#include "self_update/update_job.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>

#include "self_update/semantic_version.hpp"
#include "support/text.hpp"

namespace launcher {

// gtest finds PrintTo through argument-dependent lookup, so it must sit in namespace launcher
// beside Job. Every text field goes through debug_quoted, so control bytes and non-ASCII names
// stay readable in failure output.
void PrintTo(const Job& job, std::ostream* os) {
  *os << "{pid " << job.pid << ", target " << debug_quoted(job.target.native()) << ", staged "
      << debug_quoted(job.staged.native()) << ", backup " << debug_quoted(job.backup.native())
      << ", sha256 " << debug_quoted(job.sha256) << ", app_data "
      << debug_quoted(job.app_data.native()) << ", target_identity "
      << debug_quoted(job.target_identity) << "}";
}

namespace {

using namespace std::string_view_literals;

// Sixty-four hex digits in mixed case. The writer test expects them copied unchanged, so sha256
// case is not normalised on write.
constexpr std::string_view kDigest =
    "0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef";

// A Windows launcher's folder, a quote and a line break in Linux names, and
// a name beyond ASCII.
Job sample_job() {
  // The fields cover Windows backslashes, an embedded quote and a two-byte UTF-8 letter. app_data
  // also carries a newline, 0x01 and 0x7F, so one job exercises every escape rule the writer test
  // checks.
  return Job{.pid = 4242,
             .target = R"(C:\Tools\launcher.exe)",
             .staged = R"(C:\Tools\launcher.v0.6.0.4242.tmp)",
             .backup = "/games/\"quoted\"/launcher_old.exe",
             .sha256 = std::string(kDigest),
             .app_data = "/home/zo\xC3\xAB/data\n\x01\x7F",
             .target_identity = "2049:131:4096:1700000000.000000001"};
}

// Folds a result into one comparable string, either the value or "error: " plus its message, so
// one table column can hold either kind of expectation. Paths are compared by their native string,
// and other T are returned as they are.
template <class T>
std::string outcome(const std::expected<T, std::string>& result) {
  if (!result) return "error: " + result.error();
  if constexpr (std::is_same_v<T, std::filesystem::path>) {
    return result->native();
  } else {
    return *result;
  }
}

TEST(WriteUpdateJobTest, WritesOneCompactObjectInStructOrder) {
  const auto bytes = write_update_job(sample_job());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes,
            R"({"pid":4242,"target":"C:\\Tools\\launcher.exe",)"
            R"("staged":"C:\\Tools\\launcher.v0.6.0.4242.tmp",)"
            R"("backup":"/games/\"quoted\"/launcher_old.exe",)"
            R"("sha256":"0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef",)"
            R"("app_data":"/home/zo)"
            "\xC3\xAB"
            R"(/data\n\u0001)"
            "\x7F"
            R"(","target_identity":"2049:131:4096:1700000000.000000001"})");
}

// The pointer-to-member loop puts the byte 0xFF, which never occurs in UTF-8, into each path field
// in turn. This shows that all four fields are checked, not just the first.
TEST(WriteUpdateJobTest, RefusesAPathThatIsNotUtf8) {
  for (std::filesystem::path Job::*member :
       {&Job::target, &Job::staged, &Job::backup, &Job::app_data}) {
    Job job = sample_job();
    job.*member = "/games/\xFF/launcher.exe";
    SCOPED_TRACE(debug_quoted((job.*member).native()));
    EXPECT_EQ(outcome(write_update_job(job)), "error: " + std::string(kInvalidJobPath));
  }
}

TEST(ReadUpdateJobTest, ReadsWhatWasWritten) {
  Job widest = sample_job();
  // 4'294'967'295 is the largest uint32 value. Together with the refused 4294967296 below, it
  // fixes the pid's upper bound on both sides.
  widest.pid = 4'294'967'295;
  // A default-constructed Job, whose path and string fields are empty, must survive the round trip
  // as well.
  const Job empty{};
  for (const Job& job : {sample_job(), widest, empty}) {
    const auto bytes = write_update_job(job);
    ASSERT_TRUE(bytes) << bytes.error();
    SCOPED_TRACE(*bytes);
    const auto read = read_update_job(*bytes);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, job);
  }
}

// Leading and trailing newlines, CRLF, and spaces around colons and commas all count as JSON white
// space. The keys come in reverse struct order. pid 0 is accepted here, although
// update_job_file_owner refuses 0 in a name.
TEST(ReadUpdateJobTest, TakesAnyKeyOrderAndWhiteSpace) {
  const auto read = read_update_job(
      "\n{ \"app_data\": \"/d\", \"sha256\": \"s\", \"backup\": \"/b\",\r\n"
      "  \"target_identity\": \"1:2:3:4.000000005\",\n"
      "  \"staged\": \"/s\", \"target\": \"/t\", \"pid\": 0 }\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (Job{.pid = 0,
                        .target = "/t",
                        .staged = "/s",
                        .backup = "/b",
                        .sha256 = "s",
                        .app_data = "/d",
                        .target_identity = "1:2:3:4.000000005"}));
}

// Each case changes the accepted base in one way. It may drop a key, make one null, add or repeat
// a key, give a pid that is a string, negative, 2^32, 2^64, a fraction or an exponent, give a path
// of the wrong type, or add bytes after the object. Other cases are not objects at all.
TEST(ReadUpdateJobTest, RefusesAnythingElse) {
  // Every field except pid, without braces, so each case can splice a pid in front and an extra
  // key after.
  constexpr std::string_view kPaths =
      R"("target":"/t","staged":"/s","backup":"/b","sha256":"s","app_data":"/d",)"
      R"("target_identity":"i")";
  const std::string paths(kPaths);
  const std::string cases[] = {
      R"({"target":"/t","staged":"/s","backup":"/b","sha256":"s","app_data":"/d",)"
      R"("target_identity":"i"})",
      R"({"pid":1,"target":"/t","staged":"/s","backup":"/b","sha256":"s","target_identity":"i"})",
      // Without the identity a helper could not tell the target it was made for.
      R"({"pid":1,"target":"/t","staged":"/s","backup":"/b","sha256":"s","app_data":"/d"})",
      R"({"pid":1,"target":"/t","staged":"/s","backup":"/b","sha256":"s","app_data":"/d",)"
      R"("target_identity":null})",
      R"({"pid":1,)" + paths + R"(,"extra":1})",
      // Without the refusal of repeated keys the last "pid" would stand.
      R"({"pid":1,)" + paths + R"(,"pid":2})",
      R"({"pid":"1",)" + paths + "}",
      R"({"pid":-1,)" + paths + "}",
      R"({"pid":4294967296,)" + paths + "}",
      R"({"pid":18446744073709551616,)" + paths + "}",
      R"({"pid":1.0,)" + paths + "}",
      R"({"pid":1e3,)" + paths + "}",
      R"({"pid":null,)" + paths + "}",
      R"({"pid":1,"target":7,"staged":"/s","backup":"/b","sha256":"s","app_data":"/d",)"
      R"("target_identity":"i"})",
      R"({"pid":1,"target":"/t","staged":"/s","backup":"/b","sha256":null,"app_data":"/d",)"
      R"("target_identity":"i"})",
      R"({"pid":1,"target":["/t"],"staged":"/s","backup":"/b","sha256":"s","app_data":"/d",)"
      R"("target_identity":"i"})",
      R"({"pid":1,)" + paths + "}x",
      R"({"pid":1,)" + paths + "}{}",
      R"([1,"/t","/s","/b","s","/d","i"])",
      "pid=1",
      "",
  };
  // The base of every case is a job the reader takes.
  ASSERT_TRUE(read_update_job(R"({"pid":1,)" + paths + "}"));
  // Only the refusal is checked, not which message comes back.
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_FALSE(read_update_job(bytes));
  }
}

// The pre-release and build parts make the staged names carry the full text "0.6.0-rc.1+b7".
const SemanticVersion kVersion{
    .major = 0, .minor = 6, .patch = 0, .pre_release = {"rc", "1"}, .build = {"b7"}};

// Backup takes the filename without its last extension and adds "_old.exe" whatever the original
// extension, so launcher.bin gives launcher_old.exe. Staged takes the same stem and adds ".v", the
// version, ".", the pid and ".tmp". A bare "launcher.exe" still gets a backup, but the staged path
// fails with no folder. "/", "..", "." and a trailing slash have no filename.
TEST(JobPathsTest, BackupAndStagedFileBesideTheTarget) {
  constexpr std::string_view kMissing = "error: Launcher filename is missing";
  constexpr std::string_view kNoFolder = "error: Cannot locate the launcher folder";
  constexpr std::string_view kNoName = "error: Cannot locate the launcher filename";
  const struct {
    std::string_view target;
    std::string_view backup;
    std::string_view staged;
  } cases[] = {
      {"/tools/launcher.exe", "/tools/launcher_old.exe", "/tools/launcher.v0.6.0-rc.1+b7.4242.tmp"},
      {"/tools/launcher.x64.exe", "/tools/launcher.x64_old.exe",
       "/tools/launcher.x64.v0.6.0-rc.1+b7.4242.tmp"},
      {"/tools/launcher.bin", "/tools/launcher_old.exe", "/tools/launcher.v0.6.0-rc.1+b7.4242.tmp"},
      {"/tools/brackwater-launcher", "/tools/brackwater-launcher_old.exe",
       "/tools/brackwater-launcher.v0.6.0-rc.1+b7.4242.tmp"},
      {"/tools/.hidden", "/tools/.hidden_old.exe", "/tools/.hidden.v0.6.0-rc.1+b7.4242.tmp"},
      {"bin/launcher.exe", "bin/launcher_old.exe", "bin/launcher.v0.6.0-rc.1+b7.4242.tmp"},
      {"launcher.exe", "launcher_old.exe", kNoFolder},
      {"/", kMissing, kNoName},
      {"/tools/..", kMissing, kNoName},
      {"/tools/.", kMissing, kNoName},
      {"/tools/", kMissing, kNoName},
      {"", kMissing, kNoFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(outcome(backup_path(c.target)), c.backup);
    EXPECT_EQ(outcome(staged_file_path(c.target, kVersion, 4242)), c.staged);
  }
}

// staged_file_owner reverses staged_file_path. Names with leading zeros, pid 0, non-digits, a
// missing pid, non-canonical version text, wrong letter case or a suffix after ".tmp" give
// nullopt. In "v1.2.3-a.tmp.7.tmp" the version takes "a.tmp" as pre-release, so the pid is 7 and
// not cut short at the first ".tmp".
TEST(JobPathsTest, TellsTheLauncherOfAStagedDownloadByItsExactName) {
  const std::filesystem::path executable = "/tools/brackwater-launcher";
  const struct {
    std::string_view name;
    std::optional<pid_t> owner;
  } cases[] = {
      {"brackwater-launcher.v0.6.0.4242.tmp", 4242},
      {"brackwater-launcher.v0.6.0-rc.1+b7.4242.tmp", 4242},
      {"brackwater-launcher.v1.2.3-a.tmp.7.tmp", 7},  // ".tmp" inside the version
      {"brackwater-launcher.v0.6.0.04242.tmp", std::nullopt},
      {"brackwater-launcher.v0.6.0.0.tmp", std::nullopt},
      {"brackwater-launcher.v0.6.0.42x.tmp", std::nullopt},
      {"brackwater-launcher.v0.6.0.tmp", std::nullopt},
      {"brackwater-launcher.v06.0.0.4242.tmp", std::nullopt},  // not the canonical text
      {"brackwater-launcher.v0.6.4242.tmp", std::nullopt},
      {"brackwater-launcher.0.6.0.4242.tmp", std::nullopt},
      {"brackwater-launcher.V0.6.0.4242.tmp", std::nullopt},
      {"brackwater-launcher.v0.6.0.4242.tmp.part", std::nullopt},
      {"brackwater-launcher.v0.6.0.4242.TMP", std::nullopt},
      {"other-launcher.v0.6.0.4242.tmp", std::nullopt},
      {"xbrackwater-launcher.v0.6.0.4242.tmp", std::nullopt},
      {"brackwater-launcher_old.exe", std::nullopt},
      {"brackwater-launcher", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(staged_file_owner(executable, c.name), c.owner);
  }
  // The stem is the executable's name without its last extension.
  EXPECT_EQ(staged_file_owner("/tools/launcher.exe", "launcher.v0.6.0.9.tmp"), 9);
  // For launcher.exe the stem is "launcher", so a staged name that keeps ".exe" belongs to no one.
  EXPECT_EQ(staged_file_owner("/tools/launcher.exe", "launcher.exe.v0.6.0.9.tmp"), std::nullopt);
}

// A name must be exactly "launcher-update-job-", then a pid with no leading zero that is not 0,
// then ".json", ".ready" or ".commit" in lowercase. The helper copy's name never counts as a job
// file.
TEST(JobPathsTest, TellsTheLauncherOfAJobFileOrMarkerByItsExactName) {
  const struct {
    std::string_view name;
    std::optional<pid_t> owner;
  } cases[] = {
      {"launcher-update-job-4242.json", 4242},
      {"launcher-update-job-4242.ready", 4242},
      {"launcher-update-job-4242.commit", 4242},
      {"launcher-update-job-7.json", 7},
      {"launcher-update-job-04242.json", std::nullopt},
      {"launcher-update-job-0.json", std::nullopt},
      {"launcher-update-job-.json", std::nullopt},
      {"launcher-update-job-42a.json", std::nullopt},
      {"launcher-update-job-4242.json.tmp", std::nullopt},
      {"launcher-update-job-4242.JSON", std::nullopt},
      {"launcher-update-job-4242.exe", std::nullopt},
      {"launcher-update-job-4242", std::nullopt},
      {"Launcher-update-job-4242.json", std::nullopt},
      {"launcher-update-helper-4242.exe", std::nullopt},
      {"old-launcher-update-job-4242.json", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(update_job_file_owner(c.name), c.owner);
  }
}

// All four hand-over files sit directly in the given folder and are named by the pid. The helper
// copy keeps ".exe" even under a Linux-style folder.
TEST(JobPathsTest, HandOverFilesInTheAppDataFolder) {
  const UpdateFiles files = update_files("/data/launcher", 4242);
  EXPECT_EQ(files.helper_copy, "/data/launcher/launcher-update-helper-4242.exe");
  EXPECT_EQ(files.job_file, "/data/launcher/launcher-update-job-4242.json");
  EXPECT_EQ(files.ready_marker, "/data/launcher/launcher-update-job-4242.ready");
  EXPECT_EQ(files.commit_marker, "/data/launcher/launcher-update-job-4242.commit");
}

TEST(JobPathsTest, TellsTheHelperCopiesItNamesByTheirNames) {
  // The pids run up to the largest uint32. Each generated helper name must pass
  // is_update_helper_copy_name and match the name that update_files builds.
  for (const std::uint32_t pid : {1U, 4242U, std::numeric_limits<std::uint32_t>::max()}) {
    SCOPED_TRACE(pid);
    EXPECT_TRUE(is_update_helper_copy_name(update_helper_copy_name(pid)));
    EXPECT_EQ(update_files("/data", pid).helper_copy.filename(), update_helper_copy_name(pid));
  }
}

// Only the last extension is replaced, so "job.v1.json" keeps ".v1". A file without an extension
// gets one appended, so "/d/job" becomes "/d/job.ready".
TEST(JobPathsTest, MarkersReplaceTheJobFileExtension) {
  const struct {
    std::string_view job_file;
    std::string_view ready;
    std::string_view commit;
  } cases[] = {
      {"/d/launcher-update-job-1.json", "/d/launcher-update-job-1.ready",
       "/d/launcher-update-job-1.commit"},
      {"/d/job", "/d/job.ready", "/d/job.commit"},
      {"/d/job.v1.json", "/d/job.v1.ready", "/d/job.v1.commit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.job_file);
    EXPECT_EQ(ready_marker_path(c.job_file), c.ready);
    EXPECT_EQ(commit_marker_path(c.job_file), c.commit);
  }
}

}  // namespace
}  // namespace launcher
