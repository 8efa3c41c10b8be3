#include "files_manifest/manifest_reader.hpp"

#include <fmt/format.h>

#include <limits>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_validation.hpp"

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
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::unexpected<std::string> fail(std::string_view text) {
  return std::unexpected(std::string(text));
}

std::expected<void, std::string> take_fixed_attribute(AttributeMap& attributes,
                                                      std::string_view name,
                                                      std::string_view expected) {
  auto value = take_required_attribute(attributes, name);
  if (!value) return std::unexpected(value.error());
  if (*value != expected) {
    return fail("Expected the new Zstandard/SHA-256 files.xml, not the legacy bzip2/MD5 manifest.");
  }
  return {};
}

std::expected<std::string, std::string> read_root(const XmlPullReader& reader,
                                                  const XmlEvent& element) {
  auto attributes = collect_attributes(reader, element);
  if (!attributes) return std::unexpected(attributes.error());
  for (const auto& [name, value] :
       {std::pair{"protocol", "1"}, {"compression", "zstd"}, {"hashAlgorithm", "sha256"}}) {
    if (auto fixed = take_fixed_attribute(*attributes, name, value); !fixed) {
      return std::unexpected(fixed.error());
    }
  }
  auto release = take_required_attribute(*attributes, "release");
  if (!release) return release;
  if (!attributes->empty()) return fail("Unknown files.xml root attribute.");
  return release;
}

std::expected<std::uint64_t, std::string> take_integer_attribute(AttributeMap& attributes,
                                                                 std::string_view name) {
  const auto text = take_required_attribute(attributes, name);
  if (!text) return std::unexpected(text.error());
  return parse_manifest_integer(*text);
}

std::expected<void, std::string> read_file_element(const XmlPullReader& reader,
                                                   const XmlEvent& element, ManifestFiles& files) {
  auto attributes = collect_attributes(reader, element);
  if (!attributes) return std::unexpected(attributes.error());
  const auto path = take_required_attribute(*attributes, "path");
  if (!path) return std::unexpected(path.error());
  auto key = check_client_relative_path(*path);
  if (!key) return std::unexpected(key.error());

  ManifestFile file{.critical = element.name == "critical"};
  auto hash = take_required_attribute(*attributes, "hash");
  if (!hash) return std::unexpected(hash.error());
  file.hash = std::move(*hash);
  auto packed_hash = take_required_attribute(*attributes, "packedHash");
  if (!packed_hash) return std::unexpected(packed_hash.error());
  file.packed_hash = std::move(*packed_hash);
  const auto raw_size = take_integer_attribute(*attributes, "rawSize");
  if (!raw_size) return std::unexpected(raw_size.error());
  file.raw_size = *raw_size;
  const auto size = take_integer_attribute(*attributes, "size");
  if (!size) return std::unexpected(size.error());
  file.size = *size;

  if (!attributes->empty()) return fail(kUnknownFileAttribute);
  if (!files.emplace(std::move(*key), std::move(file)).second) return fail(kUnknownFileAttribute);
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

std::expected<AttributeMap, std::string> collect_attributes(const XmlPullReader& reader,
                                                            const XmlEvent& element) {
  auto attributes = reader.attributes(element);
  if (!attributes) return std::unexpected(attributes.error());
  AttributeMap map;
  for (auto& [name, value] : *attributes) {
    if (!map.emplace(std::move(name), std::move(value)).second) {
      return fail("Duplicate XML attribute.");
    }
  }
  return map;
}

std::expected<std::string, std::string> take_required_attribute(AttributeMap& attributes,
                                                                std::string_view name) {
  const auto found = attributes.find(std::string(name));
  if (found == attributes.end())
    return std::unexpected(fmt::format("files.xml is missing {}.", name));
  std::string value = std::move(found->second);
  attributes.erase(found);
  return value;
}

std::expected<FilesManifest, std::string> parse_files_manifest(std::string_view body,
                                                               const CancellationCheck& cancelled) {
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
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
        auto release = read_root(reader, *event);
        if (!release) return std::unexpected(release.error());
        manifest.release = std::move(*release);
        root_opened = true;
        break;
      }
      case XmlEventKind::empty_tag: {
        if (!inside_root || (event->name != "normal" && event->name != "critical")) {
          return fail(kUnexpectedContent);
        }
        if (auto read = read_file_element(reader, *event, manifest.files); !read) {
          return std::unexpected(read.error());
        }
        break;
      }
      case XmlEventKind::end_tag:
        if (!inside_root || event->name != "data") return fail(kUnexpectedContent);
        root_closed = true;
        break;
      case XmlEventKind::end_of_input:
        if (!root_closed) return fail("Incomplete files.xml.");
        if (auto valid = validate_manifest(manifest, cancelled); !valid) {
          return std::unexpected(valid.error());
        }
        return manifest;
    }
  }
}

}  // namespace files_manifest
