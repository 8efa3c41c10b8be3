/*
 * Publishes a source folder as a game release: publish_folder collects the files, checks their
 * names, the folder overlap and the layout against the launcher's manifest rules, then packs each
 * file to output/<path>.zst and writes files.xml last. FramePacker compresses a file streamed in
 * pieces into zstd frames and hands every piece of output to a sink; publish_file's sink writes
 * it, hashes it and counts its size while the raw bytes are hashed as they are read.
 * files_manifest_text builds the XML, which is parsed back before it is written. pack_bytes and
 * incompressible_bytes give tests packed data and random-looking input.
 */
#include "fakes/publish_game.hpp"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "files_manifest/client_relative_path.hpp"
#include "files_manifest/manifest_reader.hpp"
#include "files_manifest/manifest_validation.hpp"
#include "support/atomic_file.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/text.hpp"

namespace launcher::testing {
namespace {

namespace fs = std::filesystem;

struct CompressionContextDeleter {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
using CompressionContext = std::unique_ptr<ZSTD_CCtx, CompressionContextDeleter>;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

using PackedSink = std::function<std::expected<void, std::string>(std::string_view)>;

// Turns a known number of input bytes, fed in pieces of any size, into zstd
// frames of at most `frame_bytes` input bytes each. Every frame carries its
// content size and a checksum, as the command-line compressor writes them, so
// the packed files look like what an operator would publish. Knowing the total
// up front also tells a file that changed while it was read.
class FramePacker {
 public:
  // Sets the level and turns on a checksum and a content size in each frame header; the content
  // size comes from the pledge that start_frame makes for each frame. On any failing parameter no
  // packer is made and the unique_ptr frees the context.
  static std::expected<FramePacker, std::string> create(int compression_level,
                                                        std::uint64_t frame_bytes,
                                                        std::uint64_t total_bytes) {
    CompressionContext context(ZSTD_createCCtx());
    if (!context) return std::unexpected("Cannot create a Zstandard compression context.");
    for (const auto& [parameter, value] :
         {std::pair{ZSTD_c_compressionLevel, compression_level}, std::pair{ZSTD_c_checksumFlag, 1},
          std::pair{ZSTD_c_contentSizeFlag, 1}}) {
      const std::size_t result = ZSTD_CCtx_setParameter(context.get(), parameter, value);
      if (ZSTD_isError(result)) {
        return std::unexpected(
            fmt::format("Cannot set up Zstandard compression: {}", ZSTD_getErrorName(result)));
      }
    }
    return FramePacker(std::move(context), frame_bytes, total_bytes);
  }

  // Feeds input through the open frame and opens a new one whenever the last one closed. Example:
  // frame_bytes 4, total 10 and one call with 10 bytes: 4 bytes end frame one, 4 end frame two,
  // then a frame pledging 2 takes the last 2 and ends as well, three frames in all.
  std::expected<void, std::string> add(std::string_view input, const PackedSink& sink) {
    while (!input.empty()) {
      if (frame_left_ == 0) {
        // All pledged bytes are packed and input is still left: the source has more bytes than its
        // measured size.
        if (remaining_ == 0) return std::unexpected("it grew while it was being packed.");
        if (auto started = start_frame(); !started) return started;
      }
      const std::size_t piece =
          static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), frame_left_));
      // Both counters drop before compressing, so frame_left_ reaching zero picks ZSTD_e_end for
      // exactly the piece that closes the frame.
      frame_left_ -= piece;
      remaining_ -= piece;
      if (auto packed = compress(input.substr(0, piece),
                                 frame_left_ == 0 ? ZSTD_e_end : ZSTD_e_continue, sink);
          !packed) {
        return packed;
      }
      input.remove_prefix(piece);
    }
    return {};
  }

  // Ends the input; empty input still makes one (empty) frame, since a
  // published packed file is never empty.
  std::expected<void, std::string> finish(const PackedSink& sink) {
    if (remaining_ != 0) return std::unexpected("it shrank while it was being packed.");
    // A frame never pledges more than remains, so when remaining_ hits zero the open frame's count
    // hits zero with it, and the last add has already ended that frame.
    if (frames_ > 0) return {};
    // Reached only with a total of zero: the one frame pledges 0 bytes.
    if (auto started = start_frame(); !started) return started;
    return compress({}, ZSTD_e_end, sink);
  }

 private:
  FramePacker(CompressionContext context, std::uint64_t frame_bytes, std::uint64_t total_bytes)
      : context_(std::move(context)), frame_bytes_(frame_bytes), remaining_(total_bytes) {}

  std::expected<void, std::string> start_frame() {
    // A frame_bytes_ of 0 means a single frame for everything that remains.
    frame_left_ = frame_bytes_ == 0 ? remaining_ : std::min(frame_bytes_, remaining_);
    ++frames_;
    // Set here, between frames, the pledge is what zstd records as the frame's content size.
    const std::size_t result = ZSTD_CCtx_setPledgedSrcSize(context_.get(), frame_left_);
    if (ZSTD_isError(result)) return std::unexpected(ZSTD_getErrorName(result));
    return {};
  }

  std::expected<void, std::string> compress(std::string_view input, ZSTD_EndDirective mode,
                                            const PackedSink& sink) {
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    for (;;) {
      ZSTD_outBuffer out{output_.data(), output_.size(), 0};
      // in.pos advances as zstd consumes input; one piece may take several rounds when the output
      // buffer fills.
      const std::size_t left = ZSTD_compressStream2(context_.get(), &out, &in, mode);
      if (ZSTD_isError(left)) return std::unexpected(ZSTD_getErrorName(left));
      if (out.pos > 0) {
        if (auto written = sink(std::string_view(output_.data(), out.pos)); !written) {
          return written;
        }
      }
      // With ZSTD_e_end the call returns how much is still buffered, so the loop runs until that
      // is zero and the whole frame is out; with ZSTD_e_continue it stops once the piece is
      // consumed, and zstd may hold output back for a later call.
      if (mode == ZSTD_e_end ? left == 0 : in.pos == in.size) return {};
    }
  }

  CompressionContext context_;
  std::uint64_t frame_bytes_;
  std::uint64_t remaining_;       // input bytes still to come
  std::uint64_t frame_left_ = 0;  // input bytes still to come in the open frame
  std::uint64_t frames_ = 0;
  // Scratch output reused every round; its bytes go to the sink before the next round overwrites
  // them.
  std::string output_ = std::string(ZSTD_CStreamOutSize(), '\0');
};

// Escapes the four characters that could end the quoted value or start markup; every other byte is
// copied as it is.
void append_xml_attribute(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

// Source file by manifest path, in byte order of the paths.
using SourceFiles = std::map<std::string, fs::path>;

// Gives the path relative to source with forward slashes, e.g. source/bin/game.dat becomes
// bin/game.dat.
std::expected<std::string, std::string> manifest_path_of(const fs::path& source,
                                                         const fs::path& file) {
  const std::string path = file.lexically_relative(source).generic_string();
  if (!is_valid_utf8(path)) {
    return std::unexpected(
        fmt::format("Cannot publish {}: files.xml holds UTF-8 names only.", lossy_utf8(path)));
  }
  const auto checked = files_manifest::check_client_relative_path(path);
  if (!checked) return std::unexpected(checked.error());
  // The launcher reads a backslash as a folder separator, so such a name
  // would be installed somewhere else than it lies here.
  if (*checked != path) {
    return std::unexpected(
        fmt::format("Cannot publish {}: a backslash in a name is a folder separator.", path));
  }
  return path;
}

// Walks the source tree; an iteration error ends the loop and is reported after it. The map keys
// are the manifest paths, so files are later packed and listed in byte order of their paths.
std::expected<SourceFiles, std::string> collect_source_files(const fs::path& source) {
  std::error_code error;
  if (!fs::is_directory(source, error)) {
    return std::unexpected(fmt::format("Cannot read the source folder {}: {}", source.string(),
                                       error ? os_error_text(error) : "not a folder"));
  }
  SourceFiles files;
  fs::recursive_directory_iterator entry(source, error);
  for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
    // Links to files are published as the file they name; a link to a folder
    // is not walked, and saying so beats leaving its files out unnoticed.
    if (entry->is_directory(error) && !entry->is_symlink(error)) continue;
    // Reached by sockets, pipes, devices, dangling links and links to folders, since
    // is_regular_file follows links.
    if (!entry->is_regular_file(error)) {
      return std::unexpected(
          fmt::format("Cannot publish {}: only files and folders can be published.",
                      path_to_text(entry->path())));
    }
    auto path = manifest_path_of(source, entry->path());
    if (!path) return std::unexpected(path.error());
    files.emplace(std::move(*path), entry->path());
  }
  if (error) {
    return std::unexpected(
        fmt::format("Cannot read the source folder {}: {}", source.string(), os_error_text(error)));
  }
  return files;
}

// Refuses before any packing what the launcher's reader would refuse for the
// paths alone (layout, case collisions, a file where a folder must be), so a
// large publish fails at once; digests and sizes are placeholders here.
std::expected<void, std::string> check_layout(const std::string& release, const SourceFiles& files,
                                              const std::set<std::string>& critical) {
  // Each critical path must name a collected file; a folder's path or a misspelled name fails
  // here.
  for (const std::string& path : critical) {
    if (!files.contains(path)) {
      return std::unexpected(
          fmt::format("Cannot flag {} critical: the source folder has no such file.", path));
    }
  }
  files_manifest::FilesManifest manifest{.release = release, .files = {}};
  for (const auto& entry : files) {
    manifest.files.emplace(entry.first,
                           files_manifest::ManifestFile{.hash = std::string(64, '0'),
                                                        .packed_hash = std::string(64, '0'),
                                                        .raw_size = 0,
                                                        .size = 1,
                                                        .critical = false});
  }
  return files_manifest::validate_manifest(manifest);
}

// Compares path elements, not characters: true when all of outer's elements begin inner, equal
// paths included. /a/b lies within /a, but /a/bc does not lie within /a/b.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  const auto [outer_end, inner_end] =
      std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end();
}

std::expected<fs::path, std::string> absolute_form(const fs::path& path) {
  std::error_code error;
  // weakly_canonical resolves links, . and .. in the part that exists and keeps the rest, so an
  // output folder not made yet still compares.
  const fs::path absolute = fs::weakly_canonical(path, error);
  if (error) {
    return std::unexpected(
        fmt::format("Cannot resolve {}: {}", path.string(), os_error_text(error)));
  }
  // "out/" and "out" must compare as one folder.
  return absolute.has_filename() ? absolute : absolute.parent_path();
}

// Packs one file while it is read, so that its size does not bound what can be
// published; the digests are taken on the way.
std::expected<PublishedFile, std::string> publish_file(const std::string& path,
                                                       const fs::path& source_file,
                                                       const fs::path& packed_file,
                                                       const PublishOptions& options) {
  const auto failed = [&path](std::string_view reason) {
    return std::unexpected(fmt::format("Cannot publish {}: {}", path, reason));
  };
  std::error_code error;
  // The size measured here is the total the packer pledges; reading more or fewer bytes later
  // fails this file.
  const std::uintmax_t raw_size = fs::file_size(source_file, error);
  if (error) return failed(os_error_text(error));
  // Makes the folders of the manifest path under the output, e.g. output/bin for bin/game.dat.
  fs::create_directories(packed_file.parent_path(), error);
  if (error) return failed(os_error_text(error));

  const File in(std::fopen(source_file.c_str(), "rb"));
  if (!in) return failed(last_os_error_text());
  File out(std::fopen(packed_file.c_str(), "wb"));
  if (!out) return failed(last_os_error_text());

  auto packer = FramePacker::create(options.compression_level, options.frame_bytes, raw_size);
  if (!packer) return failed(packer.error());

  PublishedFile published{.path = path,
                          .hash = {},
                          .packed_hash = {},
                          .raw_size = 0,
                          .size = 0,
                          .critical = options.critical.contains(path)};
  // Raw bytes are hashed as they are read and packed bytes as they are written, so one pass yields
  // both digests.
  Sha256 raw_hash;
  Sha256 packed_hash;
  // Every packed byte passes through here, so size and packed_hash describe exactly what lands in
  // the .zst file.
  const PackedSink sink = [&](std::string_view packed) -> std::expected<void, std::string> {
    if (std::fwrite(packed.data(), 1, packed.size(), out.get()) != packed.size()) {
      return std::unexpected(last_os_error_text());
    }
    packed_hash.update(packed);
    published.size += packed.size();
    return {};
  };

  std::string buffer(ZSTD_CStreamInSize(), '\0');
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in.get());
    // fread gives 0 both at end of file and on error; ferror tells the two apart.
    if (n == 0 && std::ferror(in.get())) return failed(last_os_error_text());
    if (n == 0) break;
    const std::string_view piece(buffer.data(), n);
    raw_hash.update(piece);
    published.raw_size += n;
    if (auto added = packer->add(piece, sink); !added) return failed(added.error());
  }
  if (auto finished = packer->finish(sink); !finished) return failed(finished.error());
  // A write that the system deferred can fail only here.
  if (std::fclose(out.release()) != 0) return failed(last_os_error_text());

  published.hash = raw_hash.finish_hex();
  published.packed_hash = packed_hash.finish_hex();
  return published;
}

}  // namespace

// Every check on names, overlap and layout runs before the first file is packed; then the files
// are packed in path order, and the first failure ends the publish with the files already packed
// left in place and no files.xml written by this call.
std::expected<std::vector<PublishedFile>, std::string> publish_folder(
    const std::filesystem::path& source, const std::filesystem::path& output,
    const PublishOptions& options) {
  const auto files = collect_source_files(source);
  if (!files) return std::unexpected(files.error());
  const auto source_absolute = absolute_form(source);
  if (!source_absolute) return std::unexpected(source_absolute.error());
  const auto output_absolute = absolute_form(output);
  if (!output_absolute) return std::unexpected(output_absolute.error());
  // Either way round, the packed files would become part of what is published.
  if (lies_within(*output_absolute, *source_absolute) ||
      lies_within(*source_absolute, *output_absolute)) {
    return std::unexpected(fmt::format("Cannot publish {} into {}: one folder holds the other.",
                                       source.string(), output.string()));
  }
  if (auto layout = check_layout(options.release, *files, options.critical); !layout) {
    return std::unexpected(layout.error());
  }

  std::vector<PublishedFile> published;
  published.reserve(files->size());
  for (const auto& [path, source_file] : *files) {
    // Each packed file is its manifest path plus .zst under output, e.g. bin/game.dat goes to
    // output/bin/game.dat.zst.
    auto file = publish_file(path, source_file, output / (path + ".zst"), options);
    if (!file) return std::unexpected(file.error());
    published.push_back(std::move(*file));
  }

  const std::string text = files_manifest_text(options.release, published);
  // Parsing the finished text with the launcher's own reader refuses anything it would refuse, now
  // with the real digests and sizes.
  if (auto parsed = files_manifest::parse_files_manifest(text); !parsed) {
    return std::unexpected(parsed.error());
  }
  // files.xml comes last and whole, so a server never offers a manifest whose
  // packed files are not all in place yet.
  if (auto written = replace_file_contents(output / "files.xml", text); !written) {
    return std::unexpected(
        fmt::format("Cannot write {}: {}", (output / "files.xml").string(), written.error()));
  }
  return published;
}

// Writes the header attributes, then one element per file in the given order, named critical or
// normal after its flag; the release and every value pass through append_xml_attribute's escaping.
std::string files_manifest_text(const std::string& release,
                                const std::vector<PublishedFile>& files) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<data";
  append_xml_attribute(text, "protocol", "1");
  append_xml_attribute(text, "compression", "zstd");
  append_xml_attribute(text, "hashAlgorithm", "sha256");
  append_xml_attribute(text, "release", release);
  text += ">\n";
  for (const PublishedFile& file : files) {
    text += file.critical ? "  <critical" : "  <normal";
    append_xml_attribute(text, "path", file.path);
    append_xml_attribute(text, "hash", file.hash);
    append_xml_attribute(text, "packedHash", file.packed_hash);
    append_xml_attribute(text, "rawSize", std::to_string(file.raw_size));
    append_xml_attribute(text, "size", std::to_string(file.size));
    text += "/>\n";
  }
  text += "</data>\n";
  return text;
}

// Packs bytes in memory with the same framing as published files; the sink cannot fail, so only
// zstd errors throw.
std::string pack_bytes(std::string_view bytes, int compression_level, std::uint64_t frame_bytes) {
  std::string packed;
  const PackedSink sink = [&packed](std::string_view piece) -> std::expected<void, std::string> {
    packed += piece;
    return {};
  };
  auto packer = FramePacker::create(compression_level, frame_bytes, bytes.size());
  if (!packer) throw std::runtime_error(packer.error());
  if (auto added = packer->add(bytes, sink); !added) throw std::runtime_error(added.error());
  if (auto finished = packer->finish(sink); !finished) throw std::runtime_error(finished.error());
  return packed;
}

// Deterministic xorshift bytes: the same length and seed always give the same output. Seed 0
// starts from state 1, since xorshift would stay at zero forever.
std::string incompressible_bytes(const std::size_t length, const std::uint32_t seed) {
  std::string out(length, '\0');
  std::uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

}  // namespace launcher::testing
