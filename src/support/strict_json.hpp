#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace launcher::inline support {

using OrderedJson = nlohmann::ordered_json;
using JsonPointer = OrderedJson::json_pointer;

// How deep the values that `parse_strict_json` builds may nest. Nothing the
// launcher reads nests deeper than a few levels; code that walks a value it
// has read (comparison, serialisation) recurses once per level. A reader of
// its own for one of the same texts keeps to the same depth.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Line and column (both from 1) of a place in a JSON text.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
};

// A JSON text read by `parse_strict_json`: its value and where each of its
// values stands in the text, so that a typed reader can point at the value it
// refuses.
class StrictJsonDocument {
 public:
  // Where one value ends in the text; for a container, also where each of its
  // elements ends, in the order of the container's elements.
  struct Positions {
    TextPosition end;
    std::vector<Positions> inside;
  };

  StrictJsonDocument(OrderedJson value, Positions positions);

  const OrderedJson& value() const { return value_; }
  // Where the value at `pointer` ends in the text; the start of the text for a
  // pointer the document does not hold.
  TextPosition position_of(const JsonPointer& pointer) const;

 private:
  OrderedJson value_;
  Positions positions_;
};

// How the reader treats one member of an object.
struct MemberRule {
  // A second member with the same key makes the text unreadable.
  bool refuse_duplicate = false;
  // The value must still be well-formed JSON, but it is not built: it is
  // absent from the document, and neither its depth nor the size of its
  // numbers is a limit.
  bool skip_value = false;
};

// How a \u escape of a lone surrogate (a high one without a low one right
// after it, or a low one without a high one right before it) reads in a
// string that is built. JSON's grammar allows such an escape; nlohmann
// refuses it.
enum class LoneSurrogates {
  refused,   // the text is unreadable, with nlohmann's own message
  replaced,  // each such escape is U+FFFD
};

struct StrictJsonOptions {
  // A key given twice in the object at `object_location` is refused when this
  // answers true for it; otherwise the last value of a repeated key wins.
  std::function<bool(const JsonPointer& object_location, std::string_view key)>
      refuses_duplicate_keys;
  // Asked once for every member of every object that is built, with the keys
  // and element indexes (as decimal text) that lead from the root to that
  // object. A duplicate is refused when either rule refuses it.
  std::function<MemberRule(std::span<const std::string> object_path, std::string_view key)>
      member_rule{};
  // A skipped value and the key of a skipped member may hold lone surrogates
  // either way: nothing of them is built.
  LoneSurrogates lone_surrogates = LoneSurrogates::refused;
};

// Reads one JSON value from `text`; only white space may surround it. The text
// must be valid UTF-8, and values that are built nest at most kMaxJsonDepth
// deep; a byte order mark is refused, since it is not white space. Errors
// carry the reader's description with the line and column where it stopped.
// Time and memory grow in proportion to the text, apart from
// `refuses_duplicate_keys`, which is handed the object's location for each
// repeated key.
[[nodiscard]] std::expected<StrictJsonDocument, std::string> parse_strict_json(
    std::string_view text, const StrictJsonOptions& options = {});

// "{description} at line {line} column {column}".
std::string describe_at(std::string_view description, TextPosition position);

}  // namespace launcher::inline support
