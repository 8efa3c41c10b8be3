/*
 * Finds the per-user data folder, the running executable's path and a folder's resolved path, each
 * from the environment or the kernel. Each reports failure rather than guessing.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/system_paths.hpp"
#include "support/os_error.hpp"

namespace launcher::inline platform {

std::expected<std::filesystem::path, std::string> user_data_dir() {
  // A relative XDG_DATA_HOME is ignored and the HOME fallback below applies.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  // No guess from the user database: without a home the folder is unknown,
  // which the launcher reports instead of writing somewhere unexpected.
  const char* home = std::getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return std::unexpected(std::string("the home folder of the user is unknown"));
  }
  return std::filesystem::path(home) / ".local" / "share";
}

std::optional<std::filesystem::path> current_executable_path() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    // readlink adds no terminator and silently truncates, so a result that fills the buffer may be
    // cut short. The buffer then doubles (4096, 8192, …) and the read repeats.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::filesystem::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, std::string> canonical_folder_path(
    const std::filesystem::path& folder) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(folder.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return std::unexpected(last_os_error_text());
  return std::filesystem::path(resolved.get());
}

}  // namespace launcher::inline platform
