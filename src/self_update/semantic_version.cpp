#include "self_update/semantic_version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

#include "support/try.hpp"

namespace launcher::inline self_update {
namespace {

bool is_digit(const char c) {
  return c >= '0' && c <= '9';
}

bool is_identifier_character(const char c) {
  return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

bool is_numeric(const std::string_view identifier) {
  return !identifier.empty() && std::ranges::all_of(identifier, is_digit);
}

// A release description comes from the network: whatever byte stands in the
// way is shown so that a log line tells what the server sent, even when it is
// not printable.
std::string describe_character(const char c) {
  if (c == ' ') return "space";
  if (c > ' ' && c < '\x7F') return fmt::format("character '{}'", c);
  return fmt::format("byte 0x{:02X}", static_cast<unsigned char>(c));
}

// Reads a version from left to right, so that a refusal can name the first
// place where the text goes wrong.
class VersionReader {
 public:
  explicit VersionReader(const std::string_view text) : text_(text) {}

  std::expected<SemanticVersion, std::string> read() {
    SemanticVersion version;
    LAUNCHER_ASSIGN_OR_RETURN(version.major, number("major"));
    LAUNCHER_TRY(separator("major", "minor"));
    LAUNCHER_ASSIGN_OR_RETURN(version.minor, number("minor"));
    LAUNCHER_TRY(separator("minor", "patch"));
    LAUNCHER_ASSIGN_OR_RETURN(version.patch, number("patch"));

    if (at_end()) return version;
    if (peek() == '-') {
      ++at_;
      LAUNCHER_ASSIGN_OR_RETURN(version.pre_release, identifier_list("pre-release"));
      if (at_end()) return version;
    }
    if (peek() == '+') {
      ++at_;
      LAUNCHER_ASSIGN_OR_RETURN(version.build, identifier_list("build"));
      if (at_end()) return version;
    }
    return std::unexpected(unexpected_here());
  }

 private:
  bool at_end() const { return at_ == text_.size(); }
  char peek() const { return text_[at_]; }

  // Positions are counted from 1, as a reader of the log counts them.
  std::string unexpected_here() const {
    return fmt::format("unexpected {} at position {}", describe_character(peek()), at_ + 1);
  }

  std::expected<std::uint64_t, std::string> number(const std::string_view name) {
    const std::size_t start = at_;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (!at_end() && is_digit(peek())) {
      const auto digit = static_cast<std::uint64_t>(peek() - '0');
      if (value > (kMax - digit) / 10) {
        return std::unexpected(fmt::format("{} version does not fit in 64 bits", name));
      }
      value = value * 10 + digit;
      ++at_;
    }
    if (at_ == start) {
      if (at_end()) return std::unexpected(fmt::format("{} version is missing", name));
      return std::unexpected(unexpected_here());
    }
    if (text_[start] == '0' && at_ - start > 1) {
      return std::unexpected(fmt::format("{} version has a leading zero", name));
    }
    return value;
  }

  std::expected<void, std::string> separator(const std::string_view before,
                                             const std::string_view after) {
    if (at_end()) {
      return std::unexpected(
          fmt::format("{} version is missing after the {} version", after, before));
    }
    if (peek() != '.') return std::unexpected(unexpected_here());
    ++at_;
    return {};
  }

  // Stops before a "+" (which may only end a pre-release) or at the end.
  std::expected<std::vector<std::string>, std::string> identifier_list(
      const std::string_view kind) {
    std::vector<std::string> identifiers;
    while (true) {
      const std::size_t start = at_;
      while (!at_end() && is_identifier_character(peek())) ++at_;
      if (at_ == start) {
        if (at_end() || peek() == '.' || peek() == '+') {
          return std::unexpected(
              fmt::format("empty {} identifier at position {}", kind, start + 1));
        }
        return std::unexpected(unexpected_here());
      }
      const std::string_view identifier = text_.substr(start, at_ - start);
      // Only pre-release identifiers take part in precedence, and a leading
      // zero would give one number two spellings.
      if (kind == "pre-release" && is_numeric(identifier) && identifier.size() > 1 &&
          identifier.front() == '0') {
        return std::unexpected(
            fmt::format("numeric pre-release identifier \"{}\" has a leading zero", identifier));
      }
      identifiers.emplace_back(identifier);
      if (at_end() || peek() != '.') return identifiers;
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

void append_identifiers(std::string& out, const char lead, const std::vector<std::string>& list) {
  if (list.empty()) return;
  out += lead;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += '.';
    out += list[i];
  }
}

// Numeric identifiers may be longer than any integer type, so they are
// compared as text: without leading zeros, the longer one is the larger.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (const auto by_length = a.size() <=> b.size(); by_length != 0) return by_length;
  return a <=> b;
}

std::strong_ordering compare_identifier(const std::string_view a, const std::string_view b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) return compare_numeric(a, b);
  if (a_numeric != b_numeric)
    return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // std::char_traits<char> compares as unsigned char, which is ASCII order.
  return a <=> b;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(const std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("the version is empty"));
  return VersionReader(text).read();
}

std::string semantic_version_text(const SemanticVersion& version) {
  std::string out = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  append_identifiers(out, '-', version.pre_release);
  append_identifiers(out, '+', version.build);
  return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // A pre-release comes before the release it leads up to.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const std::size_t common = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (const auto order = compare_identifier(a.pre_release[i], b.pre_release[i]); order != 0) {
      return order;
    }
  }
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace launcher::inline self_update
