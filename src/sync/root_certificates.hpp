#pragma once

#include <openssl/x509.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace launcher::inline sync {

// The root certificates (PEM) that every HTTPS client of the launcher trusts,
// compiled in when the launcher was built.
std::string_view compiled_root_certificates();
// The part of those given to the build as extra roots (empty without any).
std::string_view compiled_extra_root_certificates();

// The compiled-in roots and the extra roots, parsed once: parsing the whole
// bundle costs tens of milliseconds, far more than a handshake on loopback.
// Never changed once built, and never handed to the TLS library as a store
// of its own: nothing it loads later can add to what the launcher trusts.
class TrustedRoots {
 public:
  TrustedRoots();
  ~TrustedRoots();
  TrustedRoots(const TrustedRoots&) = delete;
  TrustedRoots& operator=(const TrustedRoots&) = delete;

  // OpenSSL takes the stack without const; it only reads it.
  STACK_OF(X509) * certificates() const { return certificates_; }

 private:
  STACK_OF(X509) * certificates_;
};

// Every client and connection verifies against the same roots. A change of
// the extra roots gives new roots to the callers that come after it; roots
// already handed out keep what they trusted. Thread-safe.
[[nodiscard]] std::expected<std::shared_ptr<const TrustedRoots>, std::string> trusted_roots();

}  // namespace launcher::inline sync
