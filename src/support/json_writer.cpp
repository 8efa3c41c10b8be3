#include "support/json_writer.hpp"

#include "support/text.hpp"

namespace launcher::inline support {

namespace {

bool needs_escape(const char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

void append_escape(std::string& out, const char c) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      out += "\\u00";
      out.push_back(kHex[static_cast<unsigned char>(c) >> 4]);
      out.push_back(kHex[static_cast<unsigned char>(c) & 0x0f]);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  const std::string valid = is_valid_utf8(text) ? std::string() : lossy_utf8(text);
  const std::string_view s = valid.empty() ? text : std::string_view(valid);
  out.push_back('"');
  // Runs of characters that stand as they are go in whole: snapshots, the
  // inventory and the state file are mostly such runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (!needs_escape(s[i])) continue;
    out.append(s, run, i - run);
    append_escape(out, s[i]);
    run = i + 1;
  }
  out.append(s, run, s.size() - run);
  out.push_back('"');
}

void append_json_uint(std::string& out, std::uint64_t value) {
  out += std::to_string(value);
}

void append_json_uint128(std::string& out, uint128 value) {
  out += to_decimal(value);
}

void append_json_bool(std::string& out, bool value) {
  out += value ? "true" : "false";
}

void append_json_null(std::string& out) {
  out += "null";
}

}  // namespace launcher::support
