/*
 * A pull tokenizer over one document string. Each `next()` call yields one event: a run of text, a
 * declaration or processing instruction, a comment, a CDATA section, a document type, a start,
 * empty or end tag, or, once the input is used up, a default `XmlEvent`. Start tags push their
 * name on `open_elements_`, and every end tag must match the top of that stack. A tag's attributes
 * are not parsed when the tag is read: the event carries their raw text and its offset, and an
 * `XmlAttributeCursor` parses them later, one per call, unescaping references into its own buffer.
 * Each error names a line and column through `describe`.
 */
#include "files_manifest/xml_pull_reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "support/text.hpp"
#include "support/try.hpp"

namespace files_manifest {
namespace {

// Form feed counts as white space here, along with space, tab, line feed and carriage return.
bool is_whitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Most names and values are ASCII, which needs no decoding; the test looks
// at every byte without a branch, so that it runs a block at a time.
bool is_utf8(std::string_view text) {
  // The OR of all bytes is below 0x80 only when every byte is ASCII; any byte with the high bit
  // set, such as the first byte of "é", sends the whole text to the full UTF-8 check.
  unsigned char high_bits = 0;
  for (const char c : text) high_bits |= static_cast<unsigned char>(c);
  return high_bits < 0x80 || launcher::is_valid_utf8(text);
}

// An XML name: ASCII letters, "_" and ":" may start it, digits, "-" and "."
// may follow; every non-ASCII character is taken as a name character.
bool is_xml_name(std::string_view name) {
  if (name.empty()) return false;
  bool ascii = true;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      continue;
    }
    const bool starts = is_ascii_letter(c) || c == '_' || c == ':';
    // A byte that may start a name is allowed anywhere, and a digit, "-" or "." anywhere but
    // first: "a-1" passes and "1a" fails at index 0.
    if (!starts && (i == 0 || !(is_digit(c) || c == '-' || c == '.'))) return false;
  }
  // Non-ASCII bytes are skipped by the loop and checked here, once, as a whole.
  return ascii || launcher::is_valid_utf8(name);
}

// Used for processing-instruction targets and end-tag names; it does not stop at "<", so such a
// byte ends up in the name and `is_xml_name` refuses it.
std::size_t name_end(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && !is_whitespace(text[end]) && text[end] != '=' && text[end] != '>' &&
         text[end] != '/' && text[end] != '?') {
    ++end;
  }
  return end;
}

// The caller passes only code points from `character_reference`, so the value is at most U+10FFFF
// and never a surrogate. For example, 0xE9 takes the two-byte branch: 0xC0|3 gives 0xC3 and
// 0x80|0x29 gives 0xA9.
void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// The code point of "#123" or "#x7B"; none when it is malformed or names no
// character that UTF-8 can carry (NUL, a surrogate, beyond U+10FFFF).
std::optional<std::uint32_t> character_reference(std::string_view body) {
  // `body` begins with "#". Only a lower-case "x" marks hex; in "#X41" the "X" is taken as a
  // decimal digit and refused.
  const bool hex = body.starts_with("#x");
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : digits) {
    std::uint32_t digit = 0;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * (hex ? 16U : 10U) + digit;
    // Checked after every digit, so the value is at most 0x10FFFF before the next multiply and can
    // never wrap a uint32; "#x110000" is refused at its last digit.
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
  return value;
}

}  // namespace

std::string XmlPullReader::describe(std::string_view what, std::size_t offset) const {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < document_.size(); ++i) {
    const auto byte = static_cast<unsigned char>(document_[i]);
    if (byte == '\n') {
      ++line;
      column = 1;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return fmt::format("{} at line {}, column {}", what, line, column);
}

std::expected<XmlEvent, std::string> XmlPullReader::next() {
  // Once a document type has been seen, every later call fails.
  if (stopped_)
    return std::unexpected(
        describe("nothing is read after a document type declaration", position_));
  // Stays here on every later call, so end of input can be asked for again.
  if (position_ >= document_.size()) return XmlEvent{};
  if (document_[position_] == '<') return read_markup();

  // A text run reaches the next "<" or the end. Only whether it is all white space is kept; its
  // bytes and references are never read.
  std::size_t end = document_.find('<', position_);
  if (end == std::string_view::npos) end = document_.size();
  XmlEvent text{.kind = XmlEventKind::text, .whitespace_only = true};
  for (std::size_t i = position_; i < end; ++i) {
    if (!is_whitespace(document_[i])) text.whitespace_only = false;
  }
  position_ = end;
  return text;
}

std::expected<XmlEvent, std::string> XmlPullReader::read_markup() {
  const std::string_view rest = document_.substr(position_);
  // The specific "<!" forms must be tested before the catch-all "<!" below, or each of them would
  // be reported as unknown.
  if (rest.starts_with("<?")) return read_processing_instruction();
  if (rest.starts_with("<!--")) return read_comment();
  if (rest.starts_with("<![CDATA[")) {
    // 9 is the length of "<![CDATA[", and 3 below is the length of "]]>".
    const std::size_t end = document_.find("]]>", position_ + 9);
    if (end == std::string_view::npos)
      return std::unexpected(describe("unterminated CDATA section", position_));
    position_ = end + 3;
    return XmlEvent{.kind = XmlEventKind::cdata};
  }
  if (rest.starts_with("<!DOCTYPE")) {
    // Its internal subset could declare entities; it is refused unread.
    stopped_ = true;
    return XmlEvent{.kind = XmlEventKind::doctype};
  }
  if (rest.starts_with("<!"))
    return std::unexpected(describe("unknown markup declaration", position_));
  if (rest.starts_with("</")) return read_end_tag();
  return read_start_tag();
}

std::expected<XmlEvent, std::string> XmlPullReader::read_processing_instruction() {
  const std::size_t start = position_;
  const std::size_t target_end = name_end(document_, start + 2);
  const std::string_view target = document_.substr(start + 2, target_end - start - 2);
  if (!is_xml_name(target))
    return std::unexpected(describe("invalid processing instruction target", start));
  // The target must be followed by white space or "?". In "<?a/b?>" the target "a" is followed by
  // "/" and is refused.
  if (target_end < document_.size() && !is_whitespace(document_[target_end]) &&
      document_[target_end] != '?') {
    return std::unexpected(describe("invalid processing instruction target", start));
  }
  const std::size_t end = document_.find("?>", target_end);
  if (end == std::string_view::npos)
    return std::unexpected(describe("unterminated processing instruction", start));
  position_ = end + 2;
  // Only the exact target "xml" is a declaration; its pseudo-attributes are not checked.
  return XmlEvent{.kind = target == "xml" ? XmlEventKind::declaration
                                          : XmlEventKind::processing_instruction};
}

std::expected<XmlEvent, std::string> XmlPullReader::read_comment() {
  const std::size_t start = position_;
  // The search starts after "<!--", so "<!---->" closes at once, while in "<!--->" no "--" is
  // found.
  const std::size_t dashes = document_.find("--", start + 4);
  if (dashes == std::string_view::npos)
    return std::unexpected(describe("unterminated comment", start));
  if (dashes + 2 >= document_.size() || document_[dashes + 2] != '>') {
    // "--" may only close a comment; at the very end it is still unterminated.
    if (dashes + 2 >= document_.size())
      return std::unexpected(describe("unterminated comment", start));
    return std::unexpected(describe("\"--\" inside a comment", dashes));
  }
  // Moves past "-->".
  position_ = dashes + 3;
  return XmlEvent{.kind = XmlEventKind::comment};
}

std::expected<XmlEvent, std::string> XmlPullReader::read_end_tag() {
  const std::size_t start = position_;
  const std::size_t end = name_end(document_, start + 2);
  const std::string_view name = document_.substr(start + 2, end - start - 2);
  if (!is_xml_name(name)) return std::unexpected(describe("invalid end tag name", start));
  std::size_t close = end;
  while (close < document_.size() && is_whitespace(document_[close])) ++close;
  if (close >= document_.size()) return std::unexpected(describe("unterminated end tag", start));
  if (document_[close] != '>') return std::unexpected(describe("malformed end tag", close));
  // The name has to close the innermost open element; a stray or crossed end tag fails with both
  // names.
  if (open_elements_.empty()) {
    return std::unexpected(describe(fmt::format("end tag </{}> without a start tag", name), start));
  }
  if (open_elements_.back() != name) {
    return std::unexpected(describe(
        fmt::format("end tag </{}> does not match <{}>", name, open_elements_.back()), start));
  }
  open_elements_.pop_back();
  position_ = close + 1;
  return XmlEvent{.kind = XmlEventKind::end_tag, .name = name};
}

std::expected<XmlEvent, std::string> XmlPullReader::read_start_tag() {
  const std::size_t start = position_;
  // The tag ends at the first ">" outside quotation marks. Nothing inside
  // them counts, so the scan leaps to the closing one.
  std::size_t end = start + 1;
  for (; end < document_.size(); ++end) {
    const char c = document_[end];
    if (c == '"' || c == '\'') {
      // A missing closing quotation mark is clamped to the end, which ends the loop and reports
      // the tag as unterminated.
      end = std::min(document_.find(c, end + 1), document_.size());
      if (end == document_.size()) break;
    } else if (c == '>') {
      break;
    } else if (c == '<') {
      return std::unexpected(describe("\"<\" inside a tag", end));
    }
  }
  if (end >= document_.size()) return std::unexpected(describe("unterminated tag", start));

  std::size_t content_end = end;
  // In "<a/>" the "/" before ">" makes the tag empty and is left out, so neither the name nor the
  // attribute text includes it.
  const bool empty = document_[end - 1] == '/' && end - 1 > start;
  if (empty) --content_end;
  std::size_t name_stop = start + 1;
  while (name_stop < content_end && !is_whitespace(document_[name_stop])) ++name_stop;
  const std::string_view name = document_.substr(start + 1, name_stop - start - 1);
  if (!is_xml_name(name)) return std::unexpected(describe("invalid element name", start));

  position_ = end + 1;
  // Empty tags are never pushed, so no end tag is expected for them. The stored name is a view
  // into `document_`.
  if (!empty) open_elements_.push_back(name);
  // The attribute text starts with the white space that ended the name, so the cursor's separator
  // rule also covers the first attribute.
  return XmlEvent{.kind = empty ? XmlEventKind::empty_tag : XmlEventKind::start_tag,
                  .name = name,
                  .raw_attributes = document_.substr(name_stop, content_end - name_stop),
                  .attributes_offset = name_stop};
}

XmlAttributeCursor XmlPullReader::attribute_cursor(const XmlEvent& tag) const {
  return XmlAttributeCursor(*this, tag);
}

// Copies every attribute. A repeated name ends the list, and it is the last entry, with an empty
// value.
std::expected<std::vector<XmlAttribute>, std::string> XmlPullReader::attributes(
    const XmlEvent& tag) const {
  std::vector<XmlAttribute> result;
  XmlAttributeCursor cursor = attribute_cursor(tag);
  while (true) {
    LAUNCHER_ASSIGN_OR_RETURN(const auto attribute, cursor.next());
    if (!attribute) return result;
    result.push_back(
        XmlAttribute{.name = std::string(attribute->name), .value = std::string(attribute->value)});
    if (attribute->repeated) return result;
  }
}

XmlAttributeCursor::XmlAttributeCursor(const XmlPullReader& reader, const XmlEvent& tag)
    : reader_(reader),
      text_(tag.raw_attributes),
      text_offset_(tag.attributes_offset),
      points_(reader.cancelled_) {}

// After a failure the cursor is finished, and further calls return no attribute instead of reading
// on.
std::unexpected<std::string> XmlAttributeCursor::fail(std::string_view what, std::size_t at) {
  finished_ = true;
  return std::unexpected(reader_.describe(what, text_offset_ + at));
}

// The first `kNamesSideBySide` names are compared in a fixed array; only later names go into the
// set, whose insert reports an existing name.
bool XmlAttributeCursor::seen_before(std::string_view name) {
  for (std::size_t i = 0; i < first_names_count_; ++i) {
    if (first_names_[i] == name) return true;
  }
  if (first_names_count_ < kNamesSideBySide) {
    first_names_[first_names_count_++] = name;
    return false;
  }
  return !more_names_.insert(name).second;
}

std::expected<std::optional<XmlAttributeView>, std::string> XmlAttributeCursor::next() {
  if (finished_) return std::nullopt;
  if (points_.stop_here()) {
    finished_ = true;
    return manifest_work_cancelled();
  }
  const std::string_view text = text_;
  std::size_t i = position_;
  // Without white space before it, a name is refused; for example, `a="1"b="2"` fails at "b".
  const std::size_t gap = i;
  while (i < text.size() && is_whitespace(text[i])) ++i;
  // White space at the end is not an attribute; it ends the list.
  if (i >= text.size()) {
    finished_ = true;
    return std::nullopt;
  }
  if (i == gap) return fail("attributes must be separated by white space", i);

  const std::size_t name_start = i;
  while (i < text.size() && !is_whitespace(text[i]) && text[i] != '=') ++i;
  const std::string_view name = text.substr(name_start, i - name_start);
  // The UTF-8 test comes before the name rules, so a malformed byte is reported as such rather
  // than as a bad name.
  if (!is_utf8(name)) return fail("attribute name is not valid UTF-8", name_start);
  if (!is_xml_name(name)) return fail("invalid attribute name", name_start);
  // A name given twice ends the list there, before anything after it is
  // read: the caller reports the duplicate, which comes first in the text.
  if (seen_before(name)) {
    finished_ = true;
    return XmlAttributeView{.name = name, .value = {}, .repeated = true};
  }
  while (i < text.size() && is_whitespace(text[i])) ++i;
  if (i >= text.size() || text[i] != '=') {
    return fail(fmt::format("attribute {} has no value", name), name_start);
  }
  ++i;
  while (i < text.size() && is_whitespace(text[i])) ++i;
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) {
    return fail(fmt::format("value of attribute {} is not quoted", name), i);
  }
  const char quote = text[i++];
  // The value ends at the next quotation mark of the same kind; the other kind may appear inside
  // it.
  const std::size_t close = text.find(quote, i);
  if (close == std::string_view::npos) {
    return fail(fmt::format("value of attribute {} has no closing quotation mark", name), i);
  }
  LAUNCHER_ASSIGN_OR_RETURN(const auto value, read_value(name, i, close));
  // A reference always decodes to valid UTF-8, so only raw bytes can fail here; the error points
  // at the start of the value.
  if (!is_utf8(value)) {
    return fail(fmt::format("value of attribute {} is not valid UTF-8", name), i);
  }
  // The next call starts just after the closing quotation mark.
  position_ = close + 1;
  return XmlAttributeView{.name = name, .value = value};
}

std::expected<std::string_view, std::string> XmlAttributeCursor::read_value(std::string_view name,
                                                                            std::size_t from,
                                                                            std::size_t close) {
  const std::string_view text = text_;
  // Most values hold no reference: they are views into the document.
  const std::string_view raw = text.substr(from, close - from);
  const std::size_t first_less = raw.find('<');
  const std::size_t first_reference = raw.find('&');
  // A missing character is npos, the largest value. So if the value has a "<", it is reported when
  // no "&" comes before it: in "a<b&amp;", the "<" at 1 comes before the "&" at 4. With neither,
  // the raw view is returned.
  if (first_less < first_reference) {
    return fail(fmt::format("\"<\" in the value of attribute {}", name), from + first_less);
  }
  if (first_reference == std::string_view::npos) return raw;
  std::size_t at = from + first_reference;

  // `unescaped_` is reused, so a returned unescaped value stays valid only until the cursor
  // unescapes another one.
  unescaped_.assign(text.substr(from, at - from));
  while (at < close) {
    const char c = text[at];
    // A "<" after the first reference is caught here, because the fast check above stopped at that
    // reference.
    if (c == '<') return fail(fmt::format("\"<\" in the value of attribute {}", name), at);
    if (c != '&') {
      unescaped_.push_back(c);
      ++at;
      continue;
    }
    const std::size_t semicolon = text.find(';', at);
    // The ";" must come before the closing quotation mark: "&amp" at the end of a value is
    // unterminated.
    if (semicolon == std::string_view::npos || semicolon > close) {
      return fail(fmt::format("unterminated reference in the value of attribute {}", name), at);
    }
    const std::string_view body = text.substr(at + 1, semicolon - at - 1);
    if (body == "lt") {
      unescaped_.push_back('<');
    } else if (body == "gt") {
      unescaped_.push_back('>');
    } else if (body == "amp") {
      unescaped_.push_back('&');
    } else if (body == "apos") {
      unescaped_.push_back('\'');
    } else if (body == "quot") {
      unescaped_.push_back('"');
    } else if (body.starts_with('#')) {
      const auto code_point = character_reference(body);
      if (!code_point) return fail(fmt::format("invalid character reference &{};", body), at);
      append_utf8(unescaped_, *code_point);
    } else {
      return fail(fmt::format("unknown entity reference &{};", body), at);
    }
    at = semicolon + 1;
  }
  return std::string_view(unescaped_);
}

}  // namespace files_manifest
