/*
 * Checks the fixed texts paired with start failures and process exits, for Windows and for POSIX.
 * Each hint table pairs an optional error code with the exact hint expected. The tables cover
 * codes that share a hint, codes that fall through to the generic one, and the case with no code
 * at all. The exit glosses are either empty or begin with a space, and name a crash or a signal
 * only in the cases listed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_platform.hpp"
#include "platform/launched_process.hpp"

namespace launcher::inline platform {
namespace {

// No code, as for a failure that carries none, takes the generic hint on both sides.
struct HintCase {
  std::optional<std::int32_t> code;
  std::string_view hint;
};

constexpr std::string_view kWindowsMissing = "Check that system/l2.exe and its folder still exist.";
constexpr std::string_view kWindowsOther =
    "Try opening system/l2.exe directly and check any Windows error dialog.";

// Codes 2 and 3 share the missing-file hint; 0, 4, an HRESULT and no code get the generic one.
constexpr HintCase kWindowsHints[] = {
    {2, kWindowsMissing},
    {3, kWindowsMissing},
    {5, "Check Windows permissions and antivirus protection history."},
    {193, "The EXE is invalid or incompatible with this Windows installation; run Full Check."},
    {740, "Windows requires elevation. Check l2.exe's Run as administrator compatibility setting."},
    {1223,
     "The Windows administrator prompt was cancelled. Click Play again and approve it to start "
     "the game."},
    {14001,
     "Windows could not load a side-by-side runtime dependency. Check Event Viewer for the "
     "missing component."},
    {0, kWindowsOther},
    {4, kWindowsOther},
    {-2147024891, kWindowsOther},  // E_ACCESSDENIED as an HRESULT is not error 5
    {std::nullopt, kWindowsOther},
};

TEST(WindowsStartHint, OneHintPerErrorCode) {
  for (const HintCase& c : kWindowsHints) {
    SCOPED_TRACE(c.code ? std::to_string(*c.code) : "none");
    EXPECT_EQ(windows_start_hint(c.code), c.hint);
  }
}

constexpr std::string_view kPosixMissing = "Check that system/l2.exe and its folder still exist.";
constexpr std::string_view kPosixPermission =
    "Check that system/l2.exe is executable and that its folder allows running programs.";
constexpr std::string_view kPosixOther =
    "Try starting system/l2.exe from a terminal and read its output.";

// ENOENT and ENOTDIR share one hint, EACCES and EPERM another; EIO, E2BIG, 0 and no code get the
// generic one.
constexpr HintCase kPosixHints[] = {
    {ENOENT, kPosixMissing},
    {ENOTDIR, kPosixMissing},
    {EACCES, kPosixPermission},
    {EPERM, kPosixPermission},
    {ENOEXEC, "The executable is invalid or incompatible with this system; run Full Check."},
    {EIO, kPosixOther},
    {E2BIG, kPosixOther},
    {0, kPosixOther},
    {std::nullopt, kPosixOther},
};

TEST(PosixStartHint, OneHintPerErrno) {
  for (const HintCase& c : kPosixHints) {
    SCOPED_TRACE(c.code ? std::to_string(*c.code) : "none");
    EXPECT_EQ(posix_start_hint(c.code), c.hint);
  }
}

struct GlossCase {
  ExitStatus status;
  std::string_view gloss;
};

// Only three codes get a gloss; 0, 1 and 0xC0000409 get an empty string.
TEST(WindowsExitGloss, NamesTheCrashCodesOnly) {
  const GlossCase cases[] = {
      {{0xC0000135u, std::nullopt}, " (a required DLL could not be found)"},
      {{0xC0000005u, std::nullopt}, " (access violation)"},
      {{0xC000007Bu, std::nullopt}, " (invalid executable/DLL format)"},
      {{1, std::nullopt}, ""},
      {{0, std::nullopt}, ""},
      {{0xC0000409u, std::nullopt}, ""},
  };
  for (const GlossCase& c : cases) {
    SCOPED_TRACE(c.status.code);
    EXPECT_EQ(windows_exit_gloss(c.status), c.gloss);
  }
}

// The gloss follows the signal field alone: code 139 without a signal gets nothing, and a signal
// with no known name is shown by its number.
TEST(PosixExitGloss, NamesTheSignalThatEndedTheProcessNeverTheCode) {
  const GlossCase cases[] = {
      {{139, 11}, " (signal SIGSEGV)"},
      {{137, 9}, " (signal SIGKILL)"},
      {{134, 6}, " (signal SIGABRT)"},
      {{143, 15}, " (signal SIGTERM)"},
      {{139, std::nullopt}, ""},  // exit(139) by the program itself
      {{0, std::nullopt}, ""},
      {{1, std::nullopt}, ""},
      {{128 + 200, 200}, " (signal 200)"},  // no such signal
  };
  for (const GlossCase& c : cases) {
    SCOPED_TRACE(c.status.code);
    EXPECT_EQ(posix_exit_gloss(c.status), c.gloss);
  }
}

}  // namespace
}  // namespace launcher::inline platform
