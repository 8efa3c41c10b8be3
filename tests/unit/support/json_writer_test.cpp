/*
 * Checks JsonWriter, which appends JSON text to a caller's string through chained calls: begin and
 * end for containers, key before each member, and writers for scalars, raw text and strings.
 * written runs one list of steps on a fresh writer in a given layout and returns the text. Cases
 * compare the compact and indented forms and the two ways of replacing invalid UTF-8. Outputs are
 * also checked against nlohmann::ordered_json dumps, so the indented per-subpart form stays byte
 * for byte the stored state file form.
 */
#include "support/json_writer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/replacement_character.hpp"

namespace launcher {
namespace {

using OrderedJson = nlohmann::ordered_json;

using testing::kReplacement;

// Gives each call a new writer over an empty string, so one lambda can be checked in both layouts;
// per_byte is this helper's default replacement.
std::string written(const std::function<void(JsonWriter&)>& write, const JsonLayout layout,
                    const Utf8Replacement replacement = Utf8Replacement::per_byte) {
  std::string out;
  JsonWriter json(out, layout, replacement);
  write(json);
  return out;
}

struct FormCase {
  std::string name;
  std::function<void(JsonWriter&)> write;
  std::string compact;
  std::string indented;
};

TEST(JsonWriterTest, CompactAndIndentedForms) {
  const std::vector<FormCase> cases = {
      {"nested",
       [](JsonWriter& json) {
         json.begin_object();
         // key returns the writer, so the value follows in the same chain; the array mixes scalars
         // and then an object.
         json.key("list").begin_array().number(1).boolean(true).null();
         json.begin_object().key("k").string("v").end_object();
         json.end_array();
         // Empty containers come out as {} and [] with no line break in both layouts.
         json.key("empty object").begin_object().end_object();
         json.key("empty array").begin_array().end_array();
         // The top of the unsigned 64-bit range and a 128-bit value with all bits set, both
         // printed as full decimal digits.
         json.key("max").number(std::numeric_limits<std::uint64_t>::max());
         json.key("wide").number_128(~uint128{0});
         // Raw text is copied as given, even in the indented form, where it stays on one line.
         json.key("raw").raw(R"({"a":[1]})");
         json.end_object();
       },
       R"({"list":[1,true,null,{"k":"v"}],"empty object":{},"empty array":[],)"
       R"("max":18446744073709551615,"wide":340282366920938463463374607431768211455,)"
       R"("raw":{"a":[1]}})",
       R"({
  "list": [
    1,
    true,
    null,
    {
      "k": "v"
    }
  ],
  "empty object": {},
  "empty array": [],
  "max": 18446744073709551615,
  "wide": 340282366920938463463374607431768211455,
  "raw": {"a":[1]}
})"},
      {"empty_object", [](JsonWriter& json) { json.begin_object().end_object(); }, "{}", "{}"},
      {"empty_array", [](JsonWriter& json) { json.begin_array().end_array(); }, "[]", "[]"},
      {"array_of_empties",
       [](JsonWriter& json) {
         json.begin_array().begin_array().end_array().begin_object().end_object().end_array();
       },
       "[[],{}]", "[\n  [],\n  {}\n]"},
      {"escapes",
       [](JsonWriter& json) {
         json.begin_object()
             .key("k\"\\\n")
             .string("q\" b\\ \b\f\n\r\t \x01\x1f\x7f " + std::string(1, '\0') +
                     " J\xC3\xA4ger \xE2\x82\xAC /")
             .end_object();
       },
       "{\"k\\\"\\\\\\n\":\"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \\u0000"
       " J\xC3\xA4ger \xE2\x82\xAC /\"}",
       "{\n  \"k\\\"\\\\\\n\": \"q\\\" b\\\\ \\b\\f\\n\\r\\t \\u0001\\u001f\x7f \\u0000"
       " J\xC3\xA4ger \xE2\x82\xAC /\"\n}"},
  };
  // Each case is checked in both layouts; the name tags a failure.
  for (const FormCase& c : cases) {
    EXPECT_EQ(written(c.write, JsonLayout::compact), c.compact) << c.name;
    EXPECT_EQ(written(c.write, JsonLayout::indented), c.indented) << c.name;
  }
}

TEST(JsonWriterTest, AppendsToWhatTheStringHolds) {
  // Each writer appends without clearing, so two writers and a hand-written edit build one string.
  std::string out = "f(";
  JsonWriter(out).string("a");
  out += ", ";
  JsonWriter(out).number(2);
  EXPECT_EQ(out, R"(f("a", 2)");
}

// bad holds invalid bytes; rest is a valid tail that must come through unchanged after the
// replacements.
struct Utf8Case {
  std::string bad;
  std::string rest;
  int per_byte;             // U+FFFD written for each bad byte
  int per_maximal_subpart;  // for each bad byte or character cut short
};

// Builds the expected text: a quote, count replacement characters, rest and a closing quote.
std::string quoted_with_replacements(const int count, const std::string& rest) {
  std::string text = "\"";
  for (int i = 0; i < count; ++i) text += kReplacement;
  return text + rest + "\"";
}

// The per-subpart form is the one the stored state file has always had.
TEST(JsonWriterTest, InvalidUtf8BecomesReplacementCharacters) {
  // Where the two counts differ, the bad bytes begin a character that is cut short, so
  // per_maximal_subpart writes one replacement for them all; where they match, each byte is bad on
  // its own.
  const std::vector<Utf8Case> cases = {
      {"\xFF", "", 1, 1},          {"\xC3", "", 1, 1},
      {"\xE2\x82", "", 2, 1},      {"\xE2\x82", "\xE2\x82\xAC", 2, 1},
      {"\xF0\x9F\x8E", "A", 3, 1}, {"\xC0\xAF", "", 2, 2},
      {"\xED\xA0\x80", "", 3, 3},  {"\xF4\x90\x80\x80", "", 4, 4},
  };
  for (const Utf8Case& c : cases) {
    const std::string bytes = c.bad + c.rest;
    const auto write = [&](JsonWriter& json) { json.string(bytes); };
    EXPECT_EQ(written(write, JsonLayout::compact), quoted_with_replacements(c.per_byte, c.rest))
        << bytes;
    const std::string subparts =
        written(write, JsonLayout::compact, Utf8Replacement::per_maximal_subpart);
    EXPECT_EQ(subparts, quoted_with_replacements(c.per_maximal_subpart, c.rest)) << bytes;
    // The per-subpart output must also equal nlohmann's compact dump with
    // error_handler_t::replace.
    EXPECT_EQ(subparts,
              OrderedJson(bytes).dump(-1, ' ', false, OrderedJson::error_handler_t::replace))
        << bytes;
  }
}

// Replays a parsed value through the writer in its stored member order. Only objects, arrays,
// strings and null are handled, since these are what the records hold; anything else fails the
// test.
void write_like(JsonWriter& json, const OrderedJson& value) {
  if (value.is_object()) {
    json.begin_object();
    // json.key returns the writer, so the member's value is written right after its key.
    for (const auto& [key, member] : value.items()) write_like(json.key(key), member);
    json.end_object();
  } else if (value.is_array()) {
    json.begin_array();
    for (const OrderedJson& element : value) write_like(json, element);
    json.end_array();
  } else if (value.is_string()) {
    json.string(value.get_ref<const std::string&>());
  } else if (value.is_null()) {
    json.null();
  } else {
    FAIL() << "not in a state file: " << value.type_name();
  }
}

// The state file was written by nlohmann's dump(2) with replacement; its
// records must still come out byte for byte as they did.
TEST(JsonWriterTest, IndentedFormIsTheStateFileForm) {
  // The first record puts escapes, control bytes and invalid UTF-8 in keys and values and nests
  // objects, some empty; the second holds an empty string, a null and an empty object.
  const std::vector<OrderedJson> records = {
      {{"selectedRealm", "seasonal"},
       {"installDir", "C:\\Games\\\xC3\x89t\xC3\xA9 \"x\"\x01\x1f\x7f\xE2\x82 \xFF"},
       {"modificationSelections",
        {{"C:\\games\\\xC3\x89t\xC3\xA9", {{"effects", "low"}, {"fx\t\xF0\x9F\x8E", "a\nb"}}},
         {"d:\\empty", OrderedJson::object()}}}},
      {{"selectedRealm", ""},
       {"installDir", nullptr},
       {"modificationSelections", OrderedJson::object()}},
  };
  for (const OrderedJson& record : records) {
    const auto write = [&](JsonWriter& json) { write_like(json, record); };
    // dump(2, ' ', false, replace) means two-space indent, non-ASCII text left as is and bad bytes
    // replaced.
    EXPECT_EQ(written(write, JsonLayout::indented, Utf8Replacement::per_maximal_subpart),
              record.dump(2, ' ', false, OrderedJson::error_handler_t::replace));
  }
}

}  // namespace
}  // namespace launcher
