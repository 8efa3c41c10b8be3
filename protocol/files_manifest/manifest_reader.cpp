#include "files_manifest/manifest_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_validation.hpp"
#include "files_manifest/xml_pull_reader.hpp"
#include "support/text.hpp"
#include "support/try.hpp"

// The reader is a small strict tokenizer of our own (xml_pull_reader), not
// libxml2's xmlTextReader: a conformant parser normalises tabs and line breaks
// in attribute values to spaces (which would let a path with a tab through),
// refuses a form feed as whitespace and a second declaration, and reports
// content after the root or a declaration inside it as a syntax error, where
// files.xml wants "Unexpected XML content in files.xml.".

namespace files_manifest {
namespace {

constexpr std::string_view kUnexpectedContent = "Unexpected XML content in files.xml.";
constexpr std::string_view kUnknownFileAttribute =
    "Unknown attribute or duplicate path in files.xml.";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

// The attributes of one tag, unescaped: the value of each name the element
// may carry, by its place in the list of those names, and how many other
// attributes there are. Their order does not matter; what a fault is
// reported for follows the order in which the element's rules ask for them.
template <std::size_t Count>
struct ElementAttributes {
  const std::array<std::string_view, Count>& names;
  std::array<std::optional<std::string>, Count> values = {};
  std::size_t others = 0;

  // The value of `names[index]`, or "files.xml is missing {}." naming it.
  std::expected<std::string, std::string> take(std::size_t index) {
    if (!values[index])
      return std::unexpected(fmt::format("files.xml is missing {}.", names[index]));
    return std::move(*values[index]);
  }
};

// Reads every attribute of the tag: a malformed one gives the reader's
// description of it, without a prefix, and a repeated name "Duplicate XML
// attribute.".
template <std::size_t Count>
std::expected<ElementAttributes<Count>, std::string> collect_attributes(
    const XmlPullReader& reader, const XmlEvent& element,
    const std::array<std::string_view, Count>& names) {
  ElementAttributes<Count> attributes{.names = names};
  XmlAttributeCursor cursor = reader.attribute_cursor(element);
  while (true) {
    LAUNCHER_ASSIGN_OR_RETURN(const auto attribute, cursor.next());
    if (!attribute) return attributes;
    if (attribute->repeated) return fail("Duplicate XML attribute.");
    const auto known = std::ranges::find(names, attribute->name);
    if (known == names.end()) {
      ++attributes.others;
    } else {
      attributes.values[static_cast<std::size_t>(known - names.begin())] =
          std::string(attribute->value);
    }
  }
}

constexpr std::array<std::string_view, 4> kRootAttributes = {"protocol", "compression",
                                                             "hashAlgorithm", "release"};
// Those with a fixed value come first, in the order they are checked.
constexpr std::array<std::string_view, 3> kFixedRootValues = {"1", "zstd", "sha256"};
constexpr std::size_t kRelease = 3;

std::expected<std::string, std::string> read_root(const XmlPullReader& reader,
                                                  const XmlEvent& element) {
  LAUNCHER_ASSIGN_OR_RETURN(auto attributes, collect_attributes(reader, element, kRootAttributes));
  for (std::size_t index = 0; index < kFixedRootValues.size(); ++index) {
    LAUNCHER_ASSIGN_OR_RETURN(const auto value, attributes.take(index));
    if (value != kFixedRootValues[index]) {
      return fail(
          "Expected the new Zstandard/SHA-256 files.xml, not the legacy bzip2/MD5 manifest.");
    }
  }
  LAUNCHER_ASSIGN_OR_RETURN(auto release, attributes.take(kRelease));
  if (attributes.others != 0) return fail("Unknown files.xml root attribute.");
  return release;
}

enum FileAttribute : std::size_t { kPath, kHash, kPackedHash, kRawSize, kSize };
constexpr std::array<std::string_view, 5> kFileAttributes = {"path", "hash", "packedHash",
                                                             "rawSize", "size"};

template <std::size_t Count>
std::expected<std::uint64_t, std::string> take_integer_attribute(
    ElementAttributes<Count>& attributes, std::size_t index) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto text, attributes.take(index));
  return parse_manifest_integer(text);
}

std::expected<void, std::string> read_file_element(const XmlPullReader& reader,
                                                   const XmlEvent& element, ManifestFiles& files) {
  LAUNCHER_ASSIGN_OR_RETURN(auto attributes, collect_attributes(reader, element, kFileAttributes));
  LAUNCHER_ASSIGN_OR_RETURN(auto path, attributes.take(kPath));
  // The key is the checked path; one without a backslash is its own checked form.
  std::string key;
  if (is_checked_client_path(path)) {
    key = std::move(path);
  } else {
    LAUNCHER_ASSIGN_OR_RETURN(key, check_client_relative_path(path));
  }

  ManifestFile file{.critical = element.name == "critical"};
  LAUNCHER_ASSIGN_OR_RETURN(file.hash, attributes.take(kHash));
  LAUNCHER_ASSIGN_OR_RETURN(file.packed_hash, attributes.take(kPackedHash));
  LAUNCHER_ASSIGN_OR_RETURN(file.raw_size, take_integer_attribute(attributes, kRawSize));
  LAUNCHER_ASSIGN_OR_RETURN(file.size, take_integer_attribute(attributes, kSize));

  if (attributes.others != 0) return fail(kUnknownFileAttribute);
  // Files are mostly listed in key order: the hint spares the search then.
  const std::size_t count = files.size();
  files.emplace_hint(files.end(), std::move(key), std::move(file));
  if (files.size() == count) return fail(kUnknownFileAttribute);
  return {};
}

}  // namespace

std::expected<std::uint64_t, std::string> parse_manifest_integer(std::string_view text) {
  if (text.empty()) return fail("cannot parse integer from empty string");
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // Digit by digit, so that an overflow is reported even when a bad
  // character follows it, and a bad character before any overflow.
  for (const char c : digits) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return fail("number too large to fit in target type");
    value = value * 10 + digit;
  }
  return value;
}

std::expected<FilesManifest, std::string> parse_files_manifest(std::string_view body,
                                                               const CancellationCheck& cancelled) {
  if (body.starts_with(launcher::kUtf8ByteOrderMark))
    body.remove_prefix(launcher::kUtf8ByteOrderMark.size());
  XmlPullReader reader(body, cancelled);
  CancellationPoints points(cancelled);
  FilesManifest manifest;
  bool root_opened = false;
  bool root_closed = false;
  while (true) {
    if (points.stop_here()) return fail(kManifestWorkCancelled);
    const auto event = reader.next();
    if (!event) return std::unexpected(fmt::format("Invalid files.xml: {}", event.error()));
    const bool inside_root = root_opened && !root_closed;
    switch (event->kind) {
      case XmlEventKind::declaration:
        if (root_opened) return fail(kUnexpectedContent);
        break;
      case XmlEventKind::comment:
        break;
      case XmlEventKind::text:
        if (!event->whitespace_only) return fail(kUnexpectedContent);
        break;
      case XmlEventKind::cdata:
      case XmlEventKind::processing_instruction:
      case XmlEventKind::doctype:
        return fail(kUnexpectedContent);
      case XmlEventKind::start_tag: {
        if (root_opened || root_closed || event->name != "data") return fail(kUnexpectedContent);
        LAUNCHER_ASSIGN_OR_RETURN(manifest.release, read_root(reader, *event));
        root_opened = true;
        break;
      }
      case XmlEventKind::empty_tag: {
        if (!inside_root || (event->name != "normal" && event->name != "critical")) {
          return fail(kUnexpectedContent);
        }
        LAUNCHER_TRY(read_file_element(reader, *event, manifest.files));
        break;
      }
      case XmlEventKind::end_tag:
        if (!inside_root || event->name != "data") return fail(kUnexpectedContent);
        root_closed = true;
        break;
      case XmlEventKind::end_of_input:
        if (!root_closed) return fail("Incomplete files.xml.");
        LAUNCHER_TRY(validate_manifest(manifest, cancelled));
        return manifest;
    }
  }
}

}  // namespace files_manifest
