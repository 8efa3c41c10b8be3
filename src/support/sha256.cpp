/*
 * Computes SHA-256 through OpenSSL's EVP interface: the constructor sets up a digest context,
 * update feeds it bytes, and finish_hex finalises the digest and renders it as lower-case hex.
 */
#include "support/sha256.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace launcher::inline support {
namespace {

// The context is stored as void* so the header names no OpenSSL type; this casts it back.
EVP_MD_CTX* ctx(const std::unique_ptr<void, Sha256::Deleter>& p) {
  return static_cast<EVP_MD_CTX*>(p.get());
}

}  // namespace

void Sha256::Deleter::operator()(void* context) const {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context));
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  // A failed allocation or initialisation throws, so every constructed object holds a ready
  // context.
  if (!context_ || EVP_DigestInit_ex(ctx(context_), EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 is not available");
  }
}

Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;
Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) {
  if (!bytes.empty()) EVP_DigestUpdate(ctx(context_), bytes.data(), bytes.size());
}

void Sha256::update(std::string_view bytes) {
  update(std::as_bytes(std::span(bytes)));
}

std::string Sha256::finish_hex() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx(context_), digest.data(), &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Each byte gives two digits, high nibble first: 0xa5 becomes "a5".
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kDigits[digest[i] >> 4]);
    hex.push_back(kDigits[digest[i] & 0x0f]);
  }
  return hex;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish_hex();
}

}  // namespace launcher::inline support
