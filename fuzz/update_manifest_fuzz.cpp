// Feeds arbitrary bytes to the release description's reader and the version
// it announces to the version parser. Besides not crashing, an accepted
// version must survive being written out and read again, since the launcher
// compares what it wrote with what a server sends.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "self_update/semantic_version.hpp"
#include "self_update/update_manifest.hpp"

namespace {

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

void check_version(const std::string_view text) {
  const auto version = launcher::parse_semantic_version(text);
  if (!version) {
    require(!version.error().empty(), "a refused version has a text");
    return;
  }
  const std::string written = launcher::semantic_version_text(*version);
  require(written == text, "an accepted version is written as it was read");
  const auto again = launcher::parse_semantic_version(written);
  require(again.has_value(), "a written version reads again");
  require(*again == *version, "a written version reads as the same value");
  require(launcher::compare_precedence(*again, *version) == std::strong_ordering::equal,
          "a version has the precedence of itself");

  // The launcher's own version is what every announced one is held against.
  const launcher::SemanticVersion own{
      .major = 0, .minor = 5, .patch = 0, .pre_release = {}, .build = {}};
  require(launcher::compare_precedence(*version, own) ==
              0 <=> launcher::compare_precedence(own, *version),
          "precedence is antisymmetric");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto manifest = launcher::parse_update_manifest(body);
  if (!manifest) {
    require(!manifest.error().empty(), "a refusal has a text");
  } else {
    check_version(manifest->version);
  }
  // The JSON around a version hides most of its grammar from the fuzzer;
  // the bare bytes reach every corner of it.
  check_version(body);
  return 0;
}
