#include "sync/packed_file_decoder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "support/file_descriptor.hpp"
#include "support/os_error.hpp"
#include "support/sha256.hpp"
#include "support/write_all.hpp"

namespace launcher::inline sync {
namespace {

constexpr std::size_t kOutputBufferSize = 1024 * 1024;

struct DecoderDeleter {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};
using Decoder = std::unique_ptr<ZSTD_DCtx, DecoderDeleter>;

// What decoding needs besides the files, made once per thread and kept: a
// client of tens of thousands of small files would otherwise spend more on
// making a decoder and clearing a megabyte of buffers for each file than on
// the file itself. Nothing of one file survives into the next: the decoder
// is reset to its defaults, and the buffers are only read where written.
struct DecodeScratch {
  DecodeScratch()
      : decoder(ZSTD_createDCtx()),
        input_size(ZSTD_DStreamInSize()),
        input(std::make_unique_for_overwrite<char[]>(input_size)),
        output(std::make_unique_for_overwrite<char[]>(kOutputBufferSize)) {
    if (!decoder) throw std::bad_alloc();
  }
  Decoder decoder;
  std::size_t input_size;
  std::unique_ptr<char[]> input;
  std::unique_ptr<char[]> output;
};

DecodeScratch& decode_scratch() {
  thread_local DecodeScratch scratch;
  return scratch;
}

// Reads a file to its end, retrying interrupted reads. Error: errno.
std::expected<std::size_t, int> read_some(const int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count >= 0) return static_cast<std::size_t>(count);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// The library's streaming reader: each read hands out what one decompression
// call produced, so that every buffer it returns is hashed and written before
// the token is looked at again.
class FrameReader {
 public:
  // From the open packed file, or from `memory` when the packed bytes are
  // held there.
  FrameReader(const int packed_fd, std::optional<std::string_view> memory, ZSTD_DCtx* decoder,
              std::span<char> input_buffer)
      : packed_fd_(packed_fd), memory_(memory), decoder_(decoder), input_buffer_(input_buffer) {}

  // Bytes produced (0 at the end), or the text of what went wrong.
  std::expected<std::size_t, std::string> read(std::span<char> output) {
    if (phase_ == Phase::finished) return 0;
    bool first_pass = true;
    for (;;) {
      if (phase_ == Phase::past_end) {
        if (!frame_finished_) return std::unexpected(std::string("incomplete frame"));
        phase_ = Phase::finished;
        return 0;
      }
      ZSTD_inBuffer input{input_buffer_.data(), 0, 0};
      if (!first_pass) {
        if (input_position_ == input_length_) {
          const auto count = fill(input_buffer_);
          if (!count) return std::unexpected(os_error_text(count.error()));
          input_position_ = 0;
          input_length_ = *count;
          if (*count == 0) {
            phase_ = Phase::past_end;
            continue;
          }
        }
        input = ZSTD_inBuffer{input_buffer_.data(), input_length_, input_position_};
      }
      first_pass = false;
      if (frame_finished_ && input.pos < input.size) {
        // Another frame follows: start it afresh, keeping the parameters.
        ZSTD_DCtx_reset(decoder_, ZSTD_reset_session_only);
        frame_finished_ = false;
      }
      ZSTD_outBuffer out{output.data(), output.size(), 0};
      const std::size_t result = ZSTD_decompressStream(decoder_, &out, &input);
      if (ZSTD_isError(result)) return std::unexpected(std::string(ZSTD_getErrorName(result)));
      if (result == 0) frame_finished_ = true;
      if (input.src == input_buffer_.data() && input.size > 0) input_position_ = input.pos;
      if (out.pos > 0) return out.pos;
    }
  }

 private:
  enum class Phase { reading, past_end, finished };

  std::expected<std::size_t, int> fill(std::span<char> buffer) {
    if (!memory_) return read_some(packed_fd_, buffer);
    const std::size_t count = std::min(buffer.size(), memory_->size());
    std::memcpy(buffer.data(), memory_->data(), count);
    memory_->remove_prefix(count);
    return count;
  }

  const int packed_fd_;
  std::optional<std::string_view> memory_;
  ZSTD_DCtx* const decoder_;
  const std::span<char> input_buffer_;
  std::size_t input_position_ = 0;
  std::size_t input_length_ = 0;
  bool frame_finished_ = false;
  Phase phase_ = Phase::reading;
};

std::unexpected<DownloadFailure> published_change(std::string text) {
  return std::unexpected(DownloadFailure::published_change(std::move(text)));
}

std::unexpected<DownloadFailure> os_failure(const int code) {
  return std::unexpected(DownloadFailure::message(os_error_text(code)));
}

}  // namespace

DownloadResult decode_packed_file(const PackedFileDecode& decode,
                                  const runtime::CancellationToken& token) {
  FileDescriptor packed;
  if (!decode.packed_bytes) {
    packed = FileDescriptor(
        ::openat(decode.folder, decode.packed_path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!packed.valid()) return os_failure(errno);
  }

  DecodeScratch& scratch = decode_scratch();
  ZSTD_DCtx* const decoder = scratch.decoder.get();
  for (const std::size_t result :
       {ZSTD_DCtx_reset(decoder, ZSTD_reset_session_and_parameters), ZSTD_initDStream(decoder),
        ZSTD_DCtx_loadDictionary(decoder, nullptr, 0)}) {
    if (ZSTD_isError(result)) {
      return published_change(std::string("Invalid Zstandard file: ") + ZSTD_getErrorName(result));
    }
  }

  FileDescriptor output(::openat(decode.folder, decode.output_path.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!output.valid()) return os_failure(errno);
  // files.xml carries no modes; the one program it delivers must be runnable.
  // Set outright, whatever the process's file-creation mask. A refusal ends
  // nothing: Wine runs a Windows program without the mode, and where the file
  // cannot be run Play says so.
  if (decode.executable && ::fchmod(output.get(), 0755) != 0 && decode.mode_refusal != nullptr) {
    *decode.mode_refusal = errno;
  }

  std::uint64_t total = 0;
  Sha256 digest;
  const std::span<char> buffer(scratch.output.get(), kOutputBufferSize);
  FrameReader reader(packed.get(), decode.packed_bytes, decoder,
                     std::span(scratch.input.get(), scratch.input_size));
  for (;;) {
    if (token.is_cancelled()) return std::unexpected(DownloadFailure::cancelled());
    const auto count = reader.read(buffer);
    if (!count) return published_change("Could not decompress file: " + count.error());
    if (*count == 0) break;
    if (*count > decode.expected_size - total) {
      return published_change("Decoded file exceeds manifest size.");
    }
    total += *count;
    const std::span<const char> bytes(buffer.data(), *count);
    digest.update(std::string_view(bytes.data(), bytes.size()));
    if (const auto written = write_all(output.get(), std::string_view(bytes.data(), bytes.size()));
        !written) {
      return std::unexpected(DownloadFailure::message(written.error()));
    }
  }
  if (total != decode.expected_size || digest.finish_hex() != decode.expected_hash) {
    return published_change("Decoded size or SHA-256 mismatch.");
  }
  if (!output.close()) return os_failure(errno);
  return {};
}

}  // namespace launcher::inline sync
