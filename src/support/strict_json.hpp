#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher {

using OrderedJson = nlohmann::ordered_json;
using JsonPointer = OrderedJson::json_pointer;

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
  StrictJsonDocument(OrderedJson value, std::map<std::string, TextPosition> positions);

  const OrderedJson& value() const { return value_; }
  // Where the value at `pointer` ends in the text; the start of the text for a
  // pointer the document does not hold.
  TextPosition position_of(const JsonPointer& pointer) const;

 private:
  OrderedJson value_;
  std::map<std::string, TextPosition> positions_;  // keyed by JSON pointer text
};

struct StrictJsonOptions {
  // A key given twice in the object at `object_location` is refused when this
  // answers true for it; otherwise the last value of a repeated key wins.
  std::function<bool(const JsonPointer& object_location, std::string_view key)>
      refuses_duplicate_keys;
};

// Reads one JSON value from `text`; only white space may surround it. The text
// must be valid UTF-8, and values nest at most 128 deep. Errors carry the
// reader's description with the line and column where it stopped.
std::expected<StrictJsonDocument, std::string> parse_strict_json(
    std::string_view text, const StrictJsonOptions& options = {});

// "{description} at line {line} column {column}".
std::string describe_at(std::string_view description, TextPosition position);

}  // namespace launcher
