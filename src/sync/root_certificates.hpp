#pragma once

#include <openssl/types.h>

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

struct CertificateStoreDeleter {
  void operator()(X509_STORE* store) const;
};
// One reference to a shared store; the store itself ends with its last one.
using CertificateStore = std::unique_ptr<X509_STORE, CertificateStoreDeleter>;

// The compiled-in roots and the extra roots, parsed once per process: parsing
// the whole bundle costs tens of milliseconds, far more than a handshake on
// loopback, and every client and connection can verify against the same
// store. A change of the extra roots gives a new store to the callers that
// come after it; a store already handed out keeps what it trusted.
// Thread-safe.
[[nodiscard]] std::expected<CertificateStore, std::string> root_certificate_store();

}  // namespace launcher::inline sync
