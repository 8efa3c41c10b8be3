#include "sync/file_operations.hpp"

#include <system_error>

#include "runtime/blocking_pool.hpp"
#include "support/os_error.hpp"

namespace launcher {

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<void, std::string> remove_file(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::remove(file, error);
  if (error) return std::unexpected(os_error_text(error));
  return {};
}

SyncResult<> run_file_operation(std::function<std::expected<void, std::string>()> operation) {
  auto done = runtime::spawn_blocking(std::move(operation)).wait();
  if (!done) return sync_error_message(done.error());
  if (!*done) return sync_error_message(done->error());
  return {};
}

}  // namespace launcher
