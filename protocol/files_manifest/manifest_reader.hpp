#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "files_manifest/files_manifest.hpp"
#include "files_manifest/manifest_cancellation.hpp"
#include "files_manifest/xml_pull_reader.hpp"

namespace files_manifest {

using AttributeMap = std::map<std::string, std::string>;

// Reads a files.xml body and validates it (`validate_manifest`); the first
// fault is the one sentence of the result, and nothing read before it is kept.
// `cancelled` is asked every few thousand elements, attributes and files; when
// it says stop, the result is `kManifestWorkCancelled`.
std::expected<FilesManifest, std::string> parse_files_manifest(
    std::string_view body, const CancellationCheck& cancelled = {});

// The attributes of one start or empty tag, unescaped, by name. A malformed
// attribute gives the reader's description of it, without a prefix.
std::expected<AttributeMap, std::string> collect_attributes(const XmlPullReader& reader,
                                                            const XmlEvent& element);

// Removes the named attribute and returns its value, or
// "files.xml is missing {}." naming it.
std::expected<std::string, std::string> take_required_attribute(AttributeMap& attributes,
                                                                std::string_view name);

// An unsigned 64-bit decimal: an optional "+", then digits only. The error
// texts are those the manifest format names for a bad size.
std::expected<std::uint64_t, std::string> parse_manifest_integer(std::string_view text);

}  // namespace files_manifest
