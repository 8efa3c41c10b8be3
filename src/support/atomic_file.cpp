#include "support/atomic_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "support/os_error.hpp"

namespace launcher {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, reporting the error that a deferred write may surface here.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::filesystem::path temporary_path_beside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         fmt::format(".{}.{}-{}.tmp", target.filename().native(), ::getpid(), counter++);
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> write_new_file(const std::filesystem::path& path,
                                                std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (file.get() < 0) return std::unexpected(last_os_error_text());
  if (auto written = write_all(file.get(), bytes); !written) return written;
  if (::fsync(file.get()) != 0) return std::unexpected(last_os_error_text());
  if (file.close() != 0) return std::unexpected(last_os_error_text());
  return {};
}

}  // namespace

std::expected<void, std::string> replace_file_contents(const std::filesystem::path& target,
                                                       std::string_view bytes) {
  const std::filesystem::path temporary = temporary_path_beside(target);
  auto written = write_new_file(temporary, bytes);
  if (written && ::rename(temporary.c_str(), target.c_str()) != 0) {
    written = std::unexpected(last_os_error_text());
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  // Make the rename itself survive a power loss; the new content is in place
  // either way, so a failure here is not the caller's concern.
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  if (FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      dir.get() >= 0) {
    ::fsync(dir.get());
  }
  return {};
}

}  // namespace launcher
