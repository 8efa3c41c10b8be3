#include "sync/root_certificates.hpp"

#include <vector>

#include "support/embedded_files.hpp"

namespace launcher {

const std::vector<EmbeddedBytes>& root_certificate_files();

std::string_view compiled_root_certificates() {
  const auto& files = root_certificate_files();
  return files.empty() ? std::string_view() : files.front().bytes;
}

}  // namespace launcher
