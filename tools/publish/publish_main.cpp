/*
 * Reads a source folder, an output folder and options from the command line, hands them to
 * publish_folder, and prints one summary line with the number of files published and their total
 * raw and packed byte counts. parse_arguments turns the words after the program name into
 * Arguments or an error message. run prints that message with the usage text, or the publishing
 * error, and returns 1. main turns any thrown exception into the same exit status.
 */
#include <fmt/format.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/publish_game.hpp"

namespace {

using launcher::testing::PublishOptions;

constexpr std::string_view kUsage =
    "usage: launcher-publish SOURCE OUTPUT [--release TEXT] [--critical PATH]... "
    "[--frame-bytes N] [--level N]";

struct Arguments {
  std::string source;
  std::string output;
  PublishOptions options;
};

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars must consume the whole text, so "12x" and "" are refused, and a value too large for
  // Number reports an error and is refused too.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::expected<Arguments, std::string> parse_arguments(std::span<char* const> words) {
  Arguments arguments;
  std::vector<std::string> positional;
  // Words not starting with "--" are positional wherever they appear; each option takes the next
  // word as its value even if it starts with "--", so "--release --level" sets the release to
  // "--level".
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (!word.starts_with("--")) {
      positional.emplace_back(word);
      continue;
    }
    if (i + 1 == words.size()) return std::unexpected(fmt::format("{} needs a value", word));
    const std::string_view value = words[++i];
    if (word == "--release") {
      arguments.options.release = value;
    } else if (word == "--critical") {
      // --critical may be repeated; each value is added to the options.
      arguments.options.critical.emplace(value);
    } else if (word == "--frame-bytes") {
      const auto bytes = parse_number<std::uint64_t>(value);
      if (!bytes)
        return std::unexpected(fmt::format("--frame-bytes takes a byte count, not {}", value));
      arguments.options.frame_bytes = *bytes;
    } else if (word == "--level") {
      const auto level = parse_number<int>(value);
      if (!level)
        return std::unexpected(fmt::format("--level takes a whole number, not {}", value));
      arguments.options.compression_level = *level;
    } else {
      return std::unexpected(fmt::format("unknown option {}", word));
    }
  }
  // Exactly two positional words are required, taken in order as SOURCE then OUTPUT.
  if (positional.size() != 2) return std::unexpected("SOURCE and OUTPUT are needed");
  arguments.source = positional[0];
  arguments.output = positional[1];
  return arguments;
}

int run(std::span<char* const> words) {
  const auto arguments = parse_arguments(words);
  if (!arguments) {
    fmt::print(stderr, "launcher-publish: {}\n{}\n", arguments.error(), kUsage);
    return 1;
  }
  const auto published =
      launcher::testing::publish_folder(arguments->source, arguments->output, arguments->options);
  if (!published) {
    fmt::print(stderr, "launcher-publish: {}\n", published.error());
    return 1;
  }
  // Totals are summed in 64 bits over every published file: raw_size is the unpacked size and size
  // the packed one.
  std::uint64_t raw_bytes = 0;
  std::uint64_t packed_bytes = 0;
  for (const auto& file : *published) {
    raw_bytes += file.raw_size;
    packed_bytes += file.size;
  }
  fmt::print("Published {} files of release {} to {}: {} bytes, {} packed.\n", published->size(),
             arguments->options.release, arguments->output, raw_bytes, packed_bytes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // argv[0], the program name, is skipped, so the span holds argc - 1 words.
    return run(std::span<char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const std::exception& error) {
    fmt::print(stderr, "launcher-publish: {}\n", error.what());
    return 1;
  }
}
