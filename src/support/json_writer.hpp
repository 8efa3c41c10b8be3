#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/uint128.hpp"

namespace launcher::inline support {

// Compact JSON pieces, written by hand where the exact form matters
// (key order, 128-bit integers). Strings get the standard escapes: quotation
// mark, reverse solidus, the short forms \b \f \n \r \t and \u00xx for the other
// control characters; everything else, non-ASCII included, stays as it is.
// Invalid UTF-8 is written as U+FFFD.
void append_json_string(std::string& out, std::string_view text);
void append_json_uint(std::string& out, std::uint64_t value);
void append_json_uint128(std::string& out, uint128 value);
void append_json_bool(std::string& out, bool value);
void append_json_null(std::string& out);

}  // namespace launcher::support
