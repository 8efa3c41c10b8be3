#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.hpp"
#include "support/uint128.hpp"

namespace launcher::inline support {

// `compact`: no white space between tokens. `indented`: each member and
// element on a line of its own, two spaces per level, ": " after a key, an
// empty object or array as {} or [] and no line break after the last token.
enum class JsonLayout { compact, indented };

// Writes JSON by hand, where the exact form matters (key order, 128-bit
// integers), appending to one string: nothing is built on the side, so the
// inventory's tens of thousands of entries cost only the text itself. The
// caller keeps the calls balanced; a key is followed by its value.
//
// Strings get the standard escapes: quotation mark, reverse solidus, the
// short forms \b \f \n \r \t and \u00xx (lower-case) for the other control
// characters; everything else, non-ASCII and U+007F included, stays as it
// is. Bytes that are not UTF-8 become U+FFFD as `replacement` says.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out, JsonLayout layout = JsonLayout::compact,
                      Utf8Replacement replacement = Utf8Replacement::per_byte)
      : out_(out), layout_(layout), replacement_(replacement) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::uint64_t value);
  JsonWriter& number_128(uint128 value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value that is JSON text already, put in as it is (not re-indented).
  JsonWriter& raw(std::string_view json);

 private:
  void before_value();
  void open(char bracket);
  void close(char bracket);
  void new_line();
  void append_string(std::string_view text);

  std::string& out_;
  const JsonLayout layout_;
  const Utf8Replacement replacement_;
  std::size_t depth_ = 0;
  // Nothing written yet in the innermost open object or array.
  bool first_ = true;
  // A key waits for its value.
  bool after_key_ = false;
};

}  // namespace launcher::inline support
