#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::inline self_update {

// A version as Semantic Versioning 2.0.0 writes it.
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"
  bool operator==(const SemanticVersion&) const = default;
};

// Strict: major.minor.patch, each a decimal without leading zeros that fits
// 64 bits, then optionally "-" pre-release and "+" build identifiers; no
// "v", no blanks. Error: the parser's own sentence about what is wrong.
[[nodiscard]] std::expected<SemanticVersion, std::string> parse_semantic_version(
    std::string_view text);

// The canonical text: major.minor.patch[-pre][+build].
std::string semantic_version_text(const SemanticVersion& version);

// Precedence: build identifiers are ignored; numeric identifiers compare by
// length, then digits; a numeric identifier is lower than one with a letter
// or "-" in it; a version with a pre-release is lower than the same one
// without.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace launcher::inline self_update
