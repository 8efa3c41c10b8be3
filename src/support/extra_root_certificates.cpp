/*
 * Keeps one optional PEM text in function-local statics behind a mutex; the setter replaces it and
 * the getter returns a copy taken under the lock.
 */
#include "support/extra_root_certificates.hpp"

#include <mutex>

namespace launcher::inline support {
namespace {

std::mutex& certificates_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& certificates() {
  static std::optional<std::string> pem;
  return pem;
}

}  // namespace

void set_extra_root_certificates(std::string pem) {
  const std::lock_guard lock(certificates_mutex());
  certificates() = std::move(pem);
}

std::optional<std::string> extra_root_certificates() {
  const std::lock_guard lock(certificates_mutex());
  return certificates();
}

}  // namespace launcher::inline support
