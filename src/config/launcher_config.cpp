/*
 * Turns launcher configuration JSON text into a LauncherConfig. The text is parsed strictly, with
 * member rules chosen from its first non-blank byte. RawConfigReader then walks the parsed value
 * and fills the optional slots of RawConfig and RawRealm. It accepts each record either as an
 * object keyed by field name or as an array whose positions follow the field tables.
 * load_launcher_config_text completes the raw record: a written address that is not a web address
 * gives way to the built-in one, realms without an id or label are dropped, and each realm's
 * information page is joined to the updater base address. Each failure, returned or thrown,
 * becomes one message prefixed with the file name.
 */
#include "config/launcher_config.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "support/strict_json.hpp"
#include "support/text.hpp"
#include "support/try.hpp"
#include "support/url.hpp"

namespace launcher::inline config {
namespace {

using RawResult = std::expected<void, std::string>;

// Formats the double as fmt prints it and appends ".0" when the text has no point, no exponent and
// no 'n' (as in nan or inf), so 3 gives "3.0" while 2.5, 1e+20 and inf stay as printed.
std::string floating_point_text(const double value) {
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// What was found where something else was expected, in the words of the type errors.
std::string found_value(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::null:
      return "null";
    case OrderedJson::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case OrderedJson::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case OrderedJson::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case OrderedJson::value_t::number_float:
      return fmt::format("floating point `{}`", floating_point_text(value.get<double>()));
    case OrderedJson::value_t::string:
      return fmt::format("string {}", debug_quoted(value.get_ref<const std::string&>()));
    case OrderedJson::value_t::array:
      return "sequence";
    case OrderedJson::value_t::object:
      return "map";
    case OrderedJson::value_t::binary:
    case OrderedJson::value_t::discarded:
      break;
  }
  // Binary and discarded values fall out of the switch and are named by this generic word.
  return "value";
}

// Ties a JSON key to a pointer-to-member of Record; the variant holds one of the three optional
// member kinds the reader can fill, and std::visit on it picks the matching read_into overload.
template <typename Record>
struct Field {
  std::string_view name;
  std::variant<std::optional<std::string> Record::*,
               std::optional<std::vector<std::string>> Record::*,
               std::optional<std::vector<RawRealm>> Record::*>
      slot;
};

// The order is also the order of the array form.
constexpr std::array<Field<RawConfig>, 4> kConfigFields{{
    {"homePage", &RawConfig::home_page},
    {"updaterBaseUrl", &RawConfig::updater_base_url},
    {"manifestUrl", &RawConfig::manifest_url},
    {"realms", &RawConfig::realms},
}};

// Realm keys, in the order that also gives array positions, so a realm written as an array must
// have exactly these five elements.
constexpr std::array<Field<RawRealm>, 5> kRealmFields{{
    {"id", &RawRealm::id},
    {"label", &RawRealm::label},
    {"infoPage", &RawRealm::info_page},
    {"launchExecutable", &RawRealm::launch_executable},
    {"launchArguments", &RawRealm::launch_arguments},
}};

// True for a non-empty run of ASCII digits, the form array positions take in the object path: "0"
// and "12" pass, "" and "-1" do not.
bool is_array_index(const std::string_view token) {
  return !token.empty() &&
         std::ranges::all_of(token, [](const char c) { return c >= '0' && c <= '9'; });
}

// A linear search by name, which is enough for tables of four or five fields.
template <typename Record, std::size_t N>
bool is_field_of(const std::array<Field<Record>, N>& fields, const std::string_view key) {
  return std::ranges::find(fields, key, &Field<Record>::name) != fields.end();
}

// Only the objects that become records have rules: every key in them is
// refused when given twice, and the value of a key they do not know is
// skipped unread, whatever it holds (a later version's number beyond a
// double, a deep nest, repeated keys). Which records exist depends on
// whether the whole text is an object or an array, and the first byte after
// white space tells that before the reader starts.
StrictJsonOptions record_member_rules(const std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  const bool object_form = first != std::string_view::npos && text[first] == '{';
  // In the array form the realms list is the fourth element, so its path token is "3", its index
  // in kConfigFields.
  const std::string_view realms_location = object_form ? "realms" : "3";
  return {.refuses_duplicate_keys = {},
          .member_rule = [object_form, realms_location](std::span<const std::string> object_path,
                                                        const std::string_view key) {
            // Top-level members get rules only in the object form, because an array top level has
            // no keys.
            if (object_path.empty() && object_form) {
              return MemberRule{.refuse_duplicate = true,
                                .skip_value = !is_field_of(kConfigFields, key)};
            }
            // Members of a realm object sit at a path such as ["realms", "0"]: the realms location
            // followed by a digit index.
            if (object_path.size() == 2 && object_path[0] == realms_location &&
                is_array_index(object_path[1])) {
              return MemberRule{.refuse_duplicate = true,
                                .skip_value = !is_field_of(kRealmFields, key)};
            }
            // Every other object is read with the default rules.
            return MemberRule{};
          }};
}

class RawConfigReader {
 public:
  explicit RawConfigReader(const StrictJsonDocument& document) : document_(document) {}

  // Starts at the root with an empty pointer; the pointers extended below let each error name the
  // position of the offending value.
  std::expected<RawConfig, std::string> read() const {
    return read_record(document_.value(), JsonPointer(), kConfigFields);
  }

 private:
  std::string invalid_type(const OrderedJson& value, const JsonPointer& at,
                           const std::string_view expected) const {
    return describe_at(fmt::format("invalid type: {}, expected {}", found_value(value), expected),
                       document_.position_of(at));
  }

  template <typename Record, std::size_t N>
  std::expected<Record, std::string> read_record(const OrderedJson& value, const JsonPointer& at,
                                                 const std::array<Field<Record>, N>& fields) const {
    // Fields the text does not give stay empty optionals.
    Record record;
    const auto read_field = [&](const Field<Record>& field, const OrderedJson& member,
                                const JsonPointer& member_at) -> RawResult {
      // A JSON null counts as absent in both forms and leaves the slot empty.
      if (member.is_null()) return {};
      return std::visit([&](const auto slot) { return read_into(record.*slot, member, member_at); },
                        field.slot);
    };
    if (value.is_object()) {
      for (const auto& [key, member] : value.items()) {
        const auto field = std::ranges::find(fields, key, &Field<Record>::name);
        // Keys outside the table are passed over here, because the parser has already skipped
        // their values.
        if (field == fields.end()) continue;
        LAUNCHER_TRY(read_field(*field, member, at / key));
      }
      return record;
    }
    if (value.is_array()) {
      // Elements are checked before the count, as a reader going through the
      // text would meet them.
      const std::size_t present = std::min(value.size(), N);
      for (std::size_t i = 0; i < present; ++i) {
        LAUNCHER_TRY(read_field(fields[i], value[i], at / i));
      }
      // With too few elements, the present ones are read first and only then is the length
      // refused. With too many, the first N are read, the extras are never looked at, and the
      // length still fails. For example, a three-element realm whose second element is a number
      // reports that type error, not the length.
      if (value.size() != N) {
        return std::unexpected(
            describe_at(fmt::format("invalid length {}, expected {} elements", value.size(), N),
                        document_.position_of(at)));
      }
      return record;
    }
    // A scalar or null where a record belongs is refused, and the message describes what was
    // found.
    return std::unexpected(invalid_type(value, at, "an object or an array"));
  }

  RawResult read_into(std::optional<std::string>& slot, const OrderedJson& value,
                      const JsonPointer& at) const {
    if (!value.is_string()) return std::unexpected(invalid_type(value, at, "a string"));
    slot = value.get<std::string>();
    return {};
  }

  RawResult read_into(std::optional<std::vector<std::string>>& slot, const OrderedJson& value,
                      const JsonPointer& at) const {
    if (!value.is_array()) return std::unexpected(invalid_type(value, at, "a sequence"));
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      // An element's error points at the element itself, at / i, rather than at the sequence.
      if (!value[i].is_string()) return std::unexpected(invalid_type(value[i], at / i, "a string"));
      texts.push_back(value[i].get<std::string>());
    }
    slot = std::move(texts);
    return {};
  }

  RawResult read_into(std::optional<std::vector<RawRealm>>& slot, const OrderedJson& value,
                      const JsonPointer& at) const {
    if (!value.is_array()) return std::unexpected(invalid_type(value, at, "a sequence"));
    std::vector<RawRealm> realms;
    realms.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Each realm is read as a full record, so a realm may itself be an object or an array; the
      // first bad realm ends the whole read.
      LAUNCHER_ASSIGN_OR_RETURN(auto realm, read_record(value[i], at / i, kRealmFields));
      realms.push_back(std::move(realm));
    }
    slot = std::move(realms);
    return {};
  }

  const StrictJsonDocument& document_;
};

// The member rules are built from the same text before parsing, so duplicate refusal and value
// skipping apply during the parse itself.
std::expected<RawConfig, std::string> read_raw_config(const std::string_view text) {
  LAUNCHER_ASSIGN_OR_RETURN(const auto document,
                            parse_strict_json(text, record_member_rules(text)));
  return RawConfigReader(document).read();
}

// A written address that is not a web address would leave the launcher
// without a page to show, so the built-in one stands in.
std::string web_address_or(const std::optional<std::string>& written,
                           const std::string_view fallback) {
  // A missing value and a non-web value both yield the fallback.
  return written && is_http_url(*written) ? *written : std::string(fallback);
}

}  // namespace

// A realm without an id or a label is dropped. The page defaults to id + ".html" when infoPage is
// missing or empty, so realm "main" resolves to "main.html" under base_url. A failed join also
// drops the realm.
std::optional<Realm> normalize_realm(const RawRealm& raw, const std::string_view base_url) {
  if (!raw.id || !raw.label) return std::nullopt;
  const std::string page =
      raw.info_page && !raw.info_page->empty() ? *raw.info_page : *raw.id + ".html";
  auto info_url = join_url(base_url, page);
  if (!info_url) return std::nullopt;
  return Realm{
      .id = *raw.id,
      .label = *raw.label,
      .info_url = std::move(*info_url),
      .launch_arguments = raw.launch_arguments.value_or(std::vector<std::string>{}),
  };
}

std::expected<LauncherConfig, std::string> load_launcher_config() {
  return load_launcher_config_text(compiled_launcher_config_text());
}

std::expected<LauncherConfig, std::string> load_launcher_config_text(const std::string_view text) {
  // Any exception from parsing or reading ends in the same prefixed message as a returned failure.
  try {
    const auto raw = read_raw_config(text);
    if (!raw) {
      return std::unexpected(fmt::format("Failed to parse launcher.config.json: {}", raw.error()));
    }
    LauncherConfig config;
    config.home_page = web_address_or(raw->home_page, default_home_page());
    config.updater_base_url = web_address_or(raw->updater_base_url, default_updater_base_url());
    // Every information page is resolved against this address.
    LAUNCHER_TRY(normalize_url(config.updater_base_url));
    // Realms that cannot be normalized are dropped one by one, and the rest keep their written
    // order.
    if (raw->realms) {
      for (const RawRealm& written : *raw->realms) {
        if (auto realm = normalize_realm(written, config.updater_base_url)) {
          config.realms.push_back(std::move(*realm));
        }
      }
    }
    // Unlike the other two addresses, the manifest address is not checked and defaults to empty.
    config.manifest_url = raw->manifest_url.value_or(std::string());
    return config;
  } catch (const std::exception& error) {
    return std::unexpected(fmt::format("Failed to parse launcher.config.json: {}", error.what()));
  }
}

}  // namespace launcher::inline config
