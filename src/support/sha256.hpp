#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace launcher::inline support {

// Incremental SHA-256; the digest text is 64 lower-case hexadecimal digits.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // Ends the computation; the object must not be fed afterwards.
  std::string finish_hex();

  struct Deleter {
    void operator()(void* context) const;
  };

 private:
  std::unique_ptr<void, Deleter> context_;
};

std::string sha256_hex(std::string_view bytes);

}  // namespace launcher::inline support
