/*
 * Maps a failed start's error code to a hint for the player, and an exit status to a short
 * parenthesized gloss that is empty when nothing is known. There is one pair of tables for Windows
 * codes and one for POSIX errno values and signals; the hints end a failed start's text, and the
 * gloss follows the printed exit code.
 */
#include <string.h>  // sigabbrev_np

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/launch_platform.hpp"
#include "platform/launched_process.hpp"

namespace launcher::inline platform {

std::string_view windows_start_hint(std::optional<std::int32_t> code) {
  // A missing code becomes 0, which no case names, so it falls to the general hint.
  switch (code.value_or(0)) {
    case 2:  // ERROR_FILE_NOT_FOUND
    case 3:  // ERROR_PATH_NOT_FOUND
      return "Check that system/l2.exe and its folder still exist.";
    case 5:  // ERROR_ACCESS_DENIED
      return "Check Windows permissions and antivirus protection history.";
    case 193:  // ERROR_BAD_EXE_FORMAT
      return "The EXE is invalid or incompatible with this Windows installation; run Full Check.";
    case 740:  // ERROR_ELEVATION_REQUIRED
      return "Windows requires elevation. Check l2.exe's Run as administrator compatibility "
             "setting.";
    case 1223:  // ERROR_CANCELLED
      return "The Windows administrator prompt was cancelled. Click Play again and approve it to "
             "start the game.";
    case 14001:  // ERROR_SXS_CANT_GEN_ACTCTX
      return "Windows could not load a side-by-side runtime dependency. Check Event Viewer for "
             "the missing component.";
    default:
      return "Try opening system/l2.exe directly and check any Windows error dialog.";
  }
}

std::string windows_exit_gloss(const ExitStatus& status) {
  // The match is on the unsigned 32-bit code, so NTSTATUS values such as 0xC0000005 compare
  // exactly as the system reports them.
  switch (status.code) {
    case 0xC0000005u:  // STATUS_ACCESS_VIOLATION
      return " (access violation)";
    case 0xC000007Bu:  // STATUS_INVALID_IMAGE_FORMAT
      return " (invalid executable/DLL format)";
    case 0xC0000135u:  // STATUS_DLL_NOT_FOUND
      return " (a required DLL could not be found)";
    default:
      return "";
  }
}

std::string_view posix_start_hint(std::optional<std::int32_t> code) {
  // No code falls through to the general hint: 0 is no errno.
  switch (code.value_or(0)) {
    case ENOENT:
    case ENOTDIR:
      return "Check that system/l2.exe and its folder still exist.";
    case EACCES:
    case EPERM:
      return "Check that system/l2.exe is executable and that its folder allows running programs.";
    case ENOEXEC:
      return "The executable is invalid or incompatible with this system; run Full Check.";
    default:
      return "Try starting system/l2.exe from a terminal and read its output.";
  }
}

std::string posix_exit_gloss(const ExitStatus& status) {
  // Only how the process ended counts: a program may well exit with 139 by
  // itself, which is no crash.
  if (!status.signal) return "";
  const int signal = *status.signal;
#if defined(__GLIBC__)
  // sigabbrev_np is a glibc extension that gives the name without its SIG prefix, or null for a
  // number it does not know; signal 11 yields " (signal SIGSEGV)".
  if (const char* abbreviation = sigabbrev_np(signal); abbreviation != nullptr) {
    return std::string(" (signal SIG") + abbreviation + ")";
  }
#endif
  // Without glibc, or for an unnamed signal, only the number is shown: " (signal 11)".
  return " (signal " + std::to_string(signal) + ")";
}

}  // namespace launcher::inline platform
