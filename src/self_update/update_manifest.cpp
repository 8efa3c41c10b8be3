#include "self_update/update_manifest.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "support/strict_json.hpp"
#include "support/try.hpp"

namespace launcher::inline self_update {
namespace {

constexpr std::string_view kVersion = "version";
constexpr std::string_view kUrl = "url";
constexpr std::string_view kSha256 = "sha256";

// The positional form has room for exactly these, in this order.
constexpr std::size_t kMaxElements = 3;

bool is_known_key(const std::string_view key) {
  return key == kVersion || key == kUrl || key == kSha256;
}

// One of the three members, wherever the form puts it: its value (none when
// it is not given) and its place, so that a refusal can point at it.
struct Member {
  const OrderedJson* value = nullptr;
  JsonPointer location;
};

struct Members {
  Member version;
  Member url;
  Member sha256;
};

std::string refusal(const StrictJsonDocument& document, const std::string_view name,
                    const std::string_view problem, const JsonPointer& location) {
  return describe_at(fmt::format("`{}` {}", name, problem), document.position_of(location));
}

// Null is how a publisher says "none" without leaving the member out.
std::expected<std::optional<std::string>, std::string> optional_text(
    const StrictJsonDocument& document, const Member& member, const std::string_view name) {
  if (member.value == nullptr || member.value->is_null()) return std::nullopt;
  if (!member.value->is_string()) {
    return std::unexpected(
        refusal(document, name, "is neither a string nor null", member.location));
  }
  return member.value->get<std::string>();
}

std::expected<UpdateManifest, std::string> read_members(const StrictJsonDocument& document,
                                                        const Members& members) {
  if (members.version.value == nullptr) {
    return std::unexpected(refusal(document, kVersion, "is missing", JsonPointer()));
  }
  if (!members.version.value->is_string()) {
    return std::unexpected(
        refusal(document, kVersion, "is not a string", members.version.location));
  }
  LAUNCHER_ASSIGN_OR_RETURN(auto url, optional_text(document, members.url, kUrl));
  LAUNCHER_ASSIGN_OR_RETURN(auto sha256, optional_text(document, members.sha256, kSha256));
  return UpdateManifest{.version = members.version.value->get<std::string>(),
                        .url = std::move(url),
                        .sha256 = std::move(sha256)};
}

std::expected<UpdateManifest, std::string> read_object(const StrictJsonDocument& document) {
  const OrderedJson& object = document.value();
  const auto named = [&object](const std::string_view key) {
    const auto found = object.find(std::string(key));
    return Member{.value = found == object.end() ? nullptr : &*found,
                  .location = JsonPointer("/" + std::string(key))};
  };
  return read_members(document,
                      {.version = named(kVersion), .url = named(kUrl), .sha256 = named(kSha256)});
}

std::expected<UpdateManifest, std::string> read_array(const StrictJsonDocument& document) {
  const OrderedJson& array = document.value();
  if (array.empty() || array.size() > kMaxElements) {
    return std::unexpected(
        describe_at(fmt::format("the array holds {} values instead of one to three", array.size()),
                    document.position_of(JsonPointer())));
  }
  // Values missing at the end are members not given.
  const auto element = [&array](const std::size_t index) {
    return Member{.value = index < array.size() ? &array[index] : nullptr,
                  .location = JsonPointer("/" + std::to_string(index))};
  };
  return read_members(document, {.version = element(0), .url = element(1), .sha256 = element(2)});
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_update_manifest(const std::string_view body) {
  // A repeated known key would leave it to the reader which value counts;
  // unknown keys are the publisher's own business, repeated or not.
  const StrictJsonOptions options{
      .refuses_duplicate_keys = [](const JsonPointer& location, const std::string_view key) {
        return location.empty() && is_known_key(key);
      }};
  LAUNCHER_ASSIGN_OR_RETURN(const auto document, parse_strict_json(body, options));
  const OrderedJson& value = document.value();
  if (value.is_object()) return read_object(document);
  if (value.is_array()) return read_array(document);
  return std::unexpected(std::string("the release description is neither an object nor an array"));
}

}  // namespace launcher::inline self_update
