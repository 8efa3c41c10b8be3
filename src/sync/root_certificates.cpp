/*
 * Builds the trusted root certificate stack from PEM bundles compiled into the program plus
 * optional extra roots, and caches it. add_certificates parses a bundle and pushes each
 * certificate onto a TrustedRoots stack with its own reference. build_roots makes a fresh stack
 * from the compiled bundle and then the extra one. trusted_roots keeps the last built stack under
 * a mutex and rebuilds only when the extra roots differ from those it was built with.
 */
#include "sync/root_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "support/embedded_files.hpp"
#include "support/extra_root_certificates.hpp"
#include "support/try.hpp"

namespace launcher::inline sync {

const std::vector<EmbeddedBytes>& root_certificate_files();

namespace {

// Looks up an embedded file by exact path; a name not found gives an empty view.
std::string_view compiled_file(const std::string_view name) {
  for (const EmbeddedBytes& file : root_certificate_files()) {
    if (file.path == name) return file.bytes;
  }
  return {};
}

}  // namespace

std::string_view compiled_root_certificates() {
  return compiled_file("roots.pem");
}

std::string_view compiled_extra_root_certificates() {
  return compiled_file("extra-roots.pem");
}

// sk_X509_new_null can return null; build_roots checks certificates() for that before adding
// anything.
TrustedRoots::TrustedRoots() : certificates_(sk_X509_new_null()) {}

TrustedRoots::~TrustedRoots() {
  // Frees the stack and drops one reference from each certificate, balancing the X509_up_ref taken
  // when it was pushed.
  sk_X509_pop_free(certificates_, X509_free);
}

namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct InfoStackDeleter {
  void operator()(STACK_OF(X509_INFO) * stack) const {
    sk_X509_INFO_pop_free(stack, X509_INFO_free);
  }
};

std::string openssl_error_text(const std::string& what) {
  // Only the oldest queued error is reported; the rest of the queue is cleared so a later call
  // does not report errors left from this one.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return what;
  std::string text(256, '\0');
  ERR_error_string_n(code, text.data(), text.size());
  // ERR_error_string_n writes a NUL-terminated string within the buffer; cutting at the first NUL
  // leaves just its text.
  text.resize(text.find('\0'));
  return what + ": " + text;
}

std::expected<void, std::string> add_certificates(STACK_OF(X509) * const roots,
                                                  const std::string_view pem,
                                                  const char* const source) {
  // BIO_new_mem_buf takes an int length, so a bundle longer than INT_MAX bytes is refused here.
  if (pem.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(std::string(source) + " are too large");
  }
  const std::unique_ptr<BIO, BioDeleter> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(openssl_error_text(source));
  const std::unique_ptr<STACK_OF(X509_INFO), InfoStackDeleter> items(
      PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr));
  if (!items) return std::unexpected(openssl_error_text(std::string("reading ") + source));
  for (int i = 0; i < sk_X509_INFO_num(items.get()); ++i) {
    // An X509_INFO entry may hold only a key or a revocation list, with no certificate; those
    // entries are skipped.
    X509* const certificate = sk_X509_INFO_value(items.get(), i)->x509;
    if (certificate == nullptr) continue;
    // The stack takes its own reference.
    if (X509_up_ref(certificate) != 1) {
      return std::unexpected(openssl_error_text(std::string("adding ") + source));
    }
    if (sk_X509_push(roots, certificate) <= 0) {
      // The push failed, so the reference taken for the stack is given back.
      X509_free(certificate);
      return std::unexpected(openssl_error_text(std::string("adding ") + source));
    }
  }
  return {};
}

std::expected<std::shared_ptr<const TrustedRoots>, std::string> build_roots(
    const std::optional<std::string>& extra) {
  // A new stack on every build, so roots already handed out are never changed.
  auto roots = std::make_shared<TrustedRoots>();
  if (roots->certificates() == nullptr) {
    return std::unexpected(openssl_error_text("making the trusted roots"));
  }
  LAUNCHER_TRY(add_certificates(roots->certificates(), compiled_root_certificates(),
                                "the compiled-in root certificates"));
  if (extra) {
    LAUNCHER_TRY(add_certificates(roots->certificates(), *extra, "the extra root certificates"));
  }
  return roots;
}

// The last roots built, and the extra roots they were built with.
struct RootsCache {
  // OpenSSL ends itself at exit, after whatever registered an exit handler
  // before it was initialised: the cache is made after it so that the roots
  // are freed first.
  RootsCache() { OPENSSL_init_crypto(0, nullptr); }

  std::mutex mutex;
  std::shared_ptr<const TrustedRoots> built;
  std::optional<std::string> built_with;
};

}  // namespace

std::expected<std::shared_ptr<const TrustedRoots>, std::string> trusted_roots() {
  static RootsCache cache;
  std::optional<std::string> extra = extra_root_certificates();
  const std::lock_guard lock(cache.mutex);
  // Built on the first call, and rebuilt whenever the extra roots differ from the last build,
  // including when they appear or disappear.
  if (!cache.built || cache.built_with != extra) {
    LAUNCHER_ASSIGN_OR_RETURN(cache.built, build_roots(extra));
    cache.built_with = std::move(extra);
  }
  return cache.built;
}

}  // namespace launcher::inline sync
