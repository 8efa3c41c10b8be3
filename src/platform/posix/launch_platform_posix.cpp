// The game start on Linux. A Windows client runs through Wine, as Linux
// players run Windows games; anything else is started directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/launch_platform.hpp"
#include "support/file_descriptor.hpp"

namespace launcher::inline platform {
namespace {

constexpr std::string_view kWineMissing =
    "Wine was not found; install wine or set WINE to its path";
constexpr std::string_view kWineNotExecutable =
    "WINE is not an executable program; install wine or set WINE to its path";

// Whether the file starts with the signature of a Windows executable. A
// file that cannot be read is not one, and nor is anything but a regular
// file: opened without waiting, so that a FIFO in its place cannot hold the
// start, whose own failure then explains it.
bool is_windows_executable(const std::filesystem::path& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat info {};
  if (!file.valid() || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char signature[2] = {};
  ssize_t got = 0;
  do {
    got = ::read(file.get(), signature, sizeof signature);
  } while (got < 0 && errno == EINTR);
  return got == 2 && signature[0] == 'M' && signature[1] == 'Z';
}

bool executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

// A program name looked up on PATH. Only absolute entries count: a
// relative one would depend on the launcher's own working directory.
std::optional<std::filesystem::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::string_view rest(path);
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (!entry.starts_with('/')) continue;
    const std::filesystem::path candidate = std::filesystem::path(entry) / name;
    if (executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// WINE names the program (an absolute path, or a name on PATH); otherwise
// "wine" on PATH.
std::optional<std::filesystem::path> find_wine() {
  const char* chosen = std::getenv("WINE");
  if (chosen == nullptr || chosen[0] == '\0') return find_on_path("wine");
  const std::string_view wine(chosen);
  if (wine.starts_with('/')) return std::filesystem::path(wine);
  if (wine.find('/') == std::string_view::npos) return find_on_path(wine);
  return std::nullopt;
}

// A failed start of Wine in words about Wine: the game's hints would send
// the player to system/l2.exe. Looked at only after the start failed, so it
// explains the failure and decides nothing. None: the failure lies
// elsewhere (the working folder, say), and the game's hint stands.
std::optional<std::string_view> wine_start_problem(const std::filesystem::path& wine,
                                                   const int code) {
  struct stat info {};
  if (::stat(wine.c_str(), &info) != 0) return kWineMissing;
  if (!S_ISREG(info.st_mode) || ::access(wine.c_str(), X_OK) != 0 || code == ENOEXEC) {
    return kWineNotExecutable;
  }
  // A program that is there yet "not found": a script whose interpreter is
  // missing, so Wine is not installed whole.
  if (code == ENOENT) return kWineMissing;
  return std::nullopt;
}

std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

class PosixLaunchPlatform final : public LaunchPlatform {
 public:
  std::string_view os_name() const override { return "linux"; }
  std::string_view architecture() const override { return build_architecture(); }

  std::expected<LaunchedProcess, OsError> start_game(const GameStart& start) override {
    if (!is_windows_executable(start.executable)) {
      return spawn_detached(start.executable, start.arguments, start.working_directory);
    }
    const auto wine = find_wine();
    if (!wine) return std::unexpected(OsError{std::string(kWineMissing), std::nullopt});
    std::vector<std::string> arguments{start.executable.string()};
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    auto started = spawn_detached(*wine, arguments, start.working_directory);
    if (!started) {
      if (const auto problem = wine_start_problem(*wine, started.error().code.value_or(0))) {
        return std::unexpected(OsError{std::string(*problem), std::nullopt});
      }
    }
    return started;
  }

  // Linux has no start that asks for administrator rights.
  std::optional<std::int32_t> elevation_required_code() const override { return std::nullopt; }
  std::int32_t com_initialize() override { return 0; }
  void com_uninitialize() override {}
  std::expected<std::optional<LaunchedProcess>, OsError> start_elevated(
      const ElevatedStartRequest&) override {
    return std::unexpected(
        OsError{"An elevated start is not available on this system.", std::nullopt});
  }

  std::string_view start_hint(std::optional<std::int32_t> code) const override {
    return posix_start_hint(code);
  }
  std::string exit_gloss(const ExitStatus& status) const override {
    return posix_exit_gloss(status);
  }

  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);
  }
};

}  // namespace

std::shared_ptr<LaunchPlatform> native_launch_platform() {
  static const std::shared_ptr<LaunchPlatform> platform = std::make_shared<PosixLaunchPlatform>();
  return platform;
}

}  // namespace launcher::inline platform
