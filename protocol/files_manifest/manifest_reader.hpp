#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "files_manifest/files_manifest.hpp"
#include "files_manifest/manifest_cancellation.hpp"

namespace files_manifest {

// Reads a files.xml body and validates it (`validate_manifest`); the first
// fault is the one sentence of the result, and nothing read before it is kept.
// `cancelled` is asked every few thousand elements, attributes and files; when
// it says stop, the result is `kManifestWorkCancelled`.
[[nodiscard]] std::expected<FilesManifest, std::string> parse_files_manifest(
    std::string_view body, const CancellationCheck& cancelled = {});

// An unsigned 64-bit decimal: an optional "+", then digits only. The error
// texts are those the manifest format names for a bad size.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_manifest_integer(
    std::string_view text);

}  // namespace files_manifest
