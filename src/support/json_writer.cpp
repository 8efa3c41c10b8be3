#include "support/json_writer.hpp"

#include <charconv>
#include <limits>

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

JsonWriter& JsonWriter::begin_object() {
  open('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  close('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  open('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  close(']');
  return *this;
}

JsonWriter& JsonWriter::key(const std::string_view name) {
  if (!first_) out_.push_back(',');
  first_ = false;
  new_line();
  append_string(name);
  out_ += layout_ == JsonLayout::indented ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(const std::string_view text) {
  before_value();
  append_string(text);
  return *this;
}

JsonWriter& JsonWriter::number(const std::uint64_t value) {
  before_value();
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, static_cast<std::size_t>(end - digits));
  return *this;
}

JsonWriter& JsonWriter::number_128(const uint128 value) {
  // Milliseconds since 1970 fit in 64 bits; to_decimal builds a string of
  // its own, so only larger values go through it.
  if (value <= std::numeric_limits<std::uint64_t>::max()) {
    return number(static_cast<std::uint64_t>(value));
  }
  before_value();
  out_ += to_decimal(value);
  return *this;
}

JsonWriter& JsonWriter::boolean(const bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(const std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_) out_.push_back(',');
  first_ = false;
  if (depth_ != 0) new_line();
}

void JsonWriter::open(const char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  first_ = true;
}

void JsonWriter::close(const char bracket) {
  --depth_;
  // An empty object or array stays on the line it opened on, as {} or [].
  if (!first_) new_line();
  out_.push_back(bracket);
  first_ = false;
}

void JsonWriter::new_line() {
  if (layout_ == JsonLayout::compact) return;
  out_.push_back('\n');
  out_.append(2 * depth_, ' ');
}

void JsonWriter::append_string(const std::string_view text) {
  const std::size_t start = out_.size();
  out_.push_back('"');
  // One pass: runs of characters that stand as they are go in whole, and the
  // text is checked for UTF-8 only from its first byte beyond ASCII. Snapshots,
  // the inventory and the state file are mostly plain ASCII runs.
  bool checked = false;
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (!checked && !is_valid_utf8(text.substr(i))) {
        out_.resize(start);
        append_string(lossy_utf8(text, replacement_));
        return;
      }
      checked = true;
      continue;
    }
    if (!needs_escape(text[i])) continue;
    out_.append(text, run, i - run);
    append_escape(out_, text[i]);
    run = i + 1;
  }
  out_.append(text, run, text.size() - run);
  out_.push_back('"');
}

}  // namespace launcher::inline support
