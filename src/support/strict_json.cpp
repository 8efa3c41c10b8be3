#include "support/strict_json.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/text.hpp"

namespace launcher::inline support {
namespace {

// A \u escape with its four hexadecimal digits.
constexpr std::size_t kEscapeLength = 6;
// What the reader is shown for the digits of a lone surrogate's escape.
constexpr char kReplacementDigits[] = "fffd";

// What the reader's iterator shares with the document builder: the index of
// the last character the reader took, which is how positions are known
// inside the callbacks; a stretch of the text that the reader is to see as
// the number 0 followed by white space (line ends kept, so that the reader's
// own lines and columns stay those of the text); and the escapes of lone
// surrogates, by the index of their reverse solidus, that it is to see as
// \ufffd (as long as they are, so positions stay those of the text too).
struct ReadingState {
  std::size_t last_read = 0;
  std::size_t blank_begin = 0;
  std::size_t blank_end = 0;
  std::span<const std::size_t> replaced;
  std::size_t next_replaced = 0;  // the first of `replaced` not yet passed

  // What the reader sees at `index` in place of a lone surrogate's digit.
  const char* replacement_at(const std::size_t index) {
    // The reader only moves forward; should it ever go back, start over.
    if (next_replaced > 0 && index < replaced[next_replaced - 1] + kEscapeLength) {
      next_replaced = 0;
    }
    while (next_replaced < replaced.size() && replaced[next_replaced] + kEscapeLength <= index) {
      ++next_replaced;
    }
    if (next_replaced == replaced.size() || index < replaced[next_replaced] + 2) return nullptr;
    return &kReplacementDigits[index - replaced[next_replaced] - 2];
  }
};

class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char* begin, ReadingState* state)
      : at_(at), begin_(begin), state_(state) {}

  reference operator*() const {
    const auto index = static_cast<std::size_t>(at_ - begin_);
    state_->last_read = index;
    if (index >= state_->blank_begin && index < state_->blank_end) {
      if (index == state_->blank_begin) return kZero;
      if (*at_ != '\n') return kSpace;
    }
    if (const char* const shown = state_->replacement_at(index)) return *shown;
    return *at_;
  }
  TrackingIterator& operator++() {
    ++at_;
    return *this;
  }
  TrackingIterator operator++(int) {
    TrackingIterator before = *this;
    ++at_;
    return before;
  }
  bool operator==(const TrackingIterator& other) const { return at_ == other.at_; }

 private:
  static constexpr char kZero = '0';
  static constexpr char kSpace = ' ';

  const char* at_;
  const char* begin_;
  ReadingState* state_;
};

// Turns byte indexes into line and column. Indexes only grow while the text
// is read, so each byte is scanned once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}

  TextPosition at(const std::size_t index) {
    if (index < scanned_) *this = LineCounter(text_);
    for (; scanned_ < index && scanned_ < text_.size(); ++scanned_) {
      if (text_[scanned_] == '\n') {
        ++line_;
        line_start_ = scanned_ + 1;
      }
    }
    return {line_, index - line_start_ + 1};
  }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
};

// ---- The end of a value that is not built. These checks answer for every
// text that nlohmann reads as one value and refuse everything it refuses,
// except lone surrogate escapes, which the grammar allows and nothing needs
// to decode here; where they refuse, the value is read as usual and nlohmann
// gives the error.

bool is_json_white_space(const char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t after_white_space(const std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_white_space(text[at])) ++at;
  return at;
}

bool is_digit(const char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint32_t> hex_quad(const std::string_view text, const std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    std::uint32_t digit = 0;
    if (is_digit(c)) {
      digit = static_cast<std::uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<std::uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<std::uint32_t>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// `at` is on the opening quote.
std::optional<std::size_t> end_of_string(const std::string_view text, std::size_t at) {
  ++at;
  while (at < text.size()) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte == '"') return at + 1;
    if (byte < 0x20) return std::nullopt;
    if (byte >= 0x80) {
      // A run of non-ASCII bytes holds whole sequences only when it is valid.
      std::size_t run_end = at;
      while (run_end < text.size() && static_cast<unsigned char>(text[run_end]) >= 0x80) ++run_end;
      if (!is_valid_utf8(text.substr(at, run_end - at))) return std::nullopt;
      at = run_end;
      continue;
    }
    if (byte != '\\') {
      ++at;
      continue;
    }
    if (at + 1 >= text.size()) return std::nullopt;
    const char escaped = text[at + 1];
    if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
      at += 2;
      continue;
    }
    if (escaped != 'u' || !hex_quad(text, at + 2)) return std::nullopt;
    at += kEscapeLength;
  }
  return std::nullopt;
}

bool is_high_surrogate(const std::uint32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool is_low_surrogate(const std::uint32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code unit of the \u escape at `at`, if one stands there.
std::optional<std::uint32_t> escaped_unit(const std::string_view text, const std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  return hex_quad(text, at + 2);
}

// Where each \u escape of a lone surrogate starts, in order. Only a string
// can hold a reverse solidus, so one pass over them all finds the escapes;
// one anywhere else makes the text unreadable whatever follows it.
std::vector<std::size_t> lone_surrogate_escapes(const std::string_view text) {
  std::vector<std::size_t> found;
  std::size_t at = text.find('\\');
  while (at != std::string_view::npos) {
    std::size_t next = at + 2;  // past a short escape, or past what is not one
    if (const auto unit = escaped_unit(text, at)) {
      next = at + kEscapeLength;
      if (is_high_surrogate(*unit)) {
        const auto low = escaped_unit(text, next);
        if (low && is_low_surrogate(*low)) {
          next += kEscapeLength;
        } else {
          found.push_back(at);
        }
      } else if (is_low_surrogate(*unit)) {
        found.push_back(at);
      }
    }
    at = text.find('\\', next);
  }
  return found;
}

std::optional<std::size_t> end_of_number(const std::string_view text, std::size_t at) {
  const auto digits = [&text](std::size_t from) {
    while (from < text.size() && is_digit(text[from])) ++from;
    return from;
  };
  if (text[at] == '-') ++at;
  if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
  at = text[at] == '0' ? at + 1 : digits(at);
  if (at < text.size() && text[at] == '.') {
    if (at + 1 >= text.size() || !is_digit(text[at + 1])) return std::nullopt;
    at = digits(at + 1);
  }
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (at >= text.size() || !is_digit(text[at])) return std::nullopt;
    at = digits(at);
  }
  return at;
}

std::optional<std::size_t> end_of_scalar(const std::string_view text, const std::size_t at) {
  const char c = text[at];
  if (c == '"') return end_of_string(text, at);
  if (c == '-' || is_digit(c)) return end_of_number(text, at);
  for (const std::string_view literal : {"true", "false", "null"}) {
    if (text.substr(at).starts_with(literal)) return at + literal.size();
  }
  return std::nullopt;
}

// Past a member's key and its colon, up to the value.
std::optional<std::size_t> after_member_key(const std::string_view text, std::size_t at) {
  at = after_white_space(text, at);
  if (at >= text.size() || text[at] != '"') return std::nullopt;
  const auto key_end = end_of_string(text, at);
  if (!key_end) return std::nullopt;
  at = after_white_space(text, *key_end);
  if (at >= text.size() || text[at] != ':') return std::nullopt;
  return at + 1;
}

struct ValueExtent {
  std::size_t end = 0;  // just past the value
  // Where the last string or number in it (keys included) starts: the reader
  // quotes what it read from there when it fails soon after the value.
  std::optional<std::size_t> last_token;
};

// Where the value that starts at `at` ends, or nothing when the text there is
// not one well-formed value. One byte per open container is all it keeps.
std::optional<ValueExtent> extent_of_value(const std::string_view text, std::size_t at) {
  std::optional<std::size_t> last_token;
  const auto member_value = [&](const std::size_t from) -> std::optional<std::size_t> {
    const std::size_t key = after_white_space(text, from);
    const auto value_start = after_member_key(text, key);
    if (value_start) last_token = key;
    return value_start;
  };
  std::string closers;  // of the containers still open, innermost last
  for (;;) {
    at = after_white_space(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '[' || text[at] == '{') {
      const char closer = text[at] == '[' ? ']' : '}';
      at = after_white_space(text, at + 1);
      if (at < text.size() && text[at] == closer) {
        ++at;
      } else {
        closers.push_back(closer);
        if (closer == '}') {
          const auto value_start = member_value(at);
          if (!value_start) return std::nullopt;
          at = *value_start;
        }
        continue;
      }
    } else {
      const auto end = end_of_scalar(text, at);
      if (!end) return std::nullopt;
      if (text[at] == '"' || text[at] == '-' || is_digit(text[at])) last_token = at;
      at = *end;
    }
    // A value has ended: close the containers it completes, up to the next value.
    for (;;) {
      if (closers.empty()) return ValueExtent{.end = at, .last_token = last_token};
      at = after_white_space(text, at);
      if (at >= text.size()) return std::nullopt;
      if (text[at] == closers.back()) {
        closers.pop_back();
        ++at;
        continue;
      }
      if (text[at] != ',') return std::nullopt;
      ++at;
      if (closers.back() == '}') {
        const auto value_start = member_value(at);
        if (!value_start) return std::nullopt;
        at = *value_start;
      }
      break;
    }
  }
}

std::string without_exception_tag(const std::string& message) {
  // nlohmann prefixes "[json.exception.KIND.ID] "; the player needs none of it.
  if (message.starts_with("[json.exception.")) {
    if (const auto end = message.find("] "); end != std::string::npos) {
      return message.substr(end + 2);
    }
  }
  return message;
}

// The reader's own rendering of what it last read, as its messages quote it.
std::string quoted_as_read(const std::string_view bytes) {
  std::string out;
  for (const char c : bytes) {
    if (static_cast<unsigned char>(c) <= 0x1F) {
      out += fmt::format("<U+{:04X}>", static_cast<unsigned int>(static_cast<unsigned char>(c)));
    } else {
      out += c;
    }
  }
  return out;
}

// Where the string that ends with the quote at `closing` starts: the first
// quote before it that no odd run of reverse solidi escapes.
std::size_t opening_quote(const std::string_view text, std::size_t closing) {
  while (closing > 0) {
    --closing;
    if (text[closing] != '"') continue;
    std::size_t backslashes = 0;
    while (backslashes < closing && text[closing - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return closing;
  }
  return 0;
}

using Members = std::vector<std::pair<const std::string, OrderedJson>>;
static_assert(std::is_base_of_v<Members, OrderedJson::object_t>);

class DocumentBuilder {
 public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  DocumentBuilder(std::string_view text, const StrictJsonOptions& options)
      : text_(text), lines_(text), options_(options) {}

  ReadingState* reading() { return &reading_; }

  bool null() { return scalar(nullptr); }
  bool boolean(const bool value) { return scalar(value); }
  bool number_integer(const number_integer_t value) { return number(value); }
  bool number_unsigned(const number_unsigned_t value) { return number(value); }
  bool number_float(const number_float_t value, const string_t&) { return number(value); }
  bool string(string_t& value) {
    if (refuses_lone_surrogate()) return false;
    return scalar(std::move(value));
  }
  bool binary(binary_t& value) { return scalar(OrderedJson::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = open_.back();
    const MemberRule rule = options_.member_rule ? options_.member_rule(path_, name) : MemberRule{};
    if (!rule.skip_value && refuses_lone_surrogate()) return false;
    const auto seen = frame.members.find(name);
    if (seen != frame.members.end() &&
        (rule.refuse_duplicate || (options_.refuses_duplicate_keys &&
                                   options_.refuses_duplicate_keys(object_location(), name)))) {
      error_ = describe_at(fmt::format("duplicate field `{}`", name), here());
      return false;
    }
    if (rule.skip_value && blank_next_value()) {
      if (rule.refuse_duplicate && seen == frame.members.end()) {
        frame.members.emplace(name, kSkippedMember);
      }
      return true;
    }
    auto& members = static_cast<Members&>(frame.container->get_ref<OrderedJson::object_t&>());
    if (seen != frame.members.end() && seen->second != kSkippedMember) {
      // The last value wins and keeps the place of the first; nothing that
      // stood inside the first may keep answering for a position.
      member_index_ = seen->second;
      member_ = &members[member_index_].second;
      member_positions_ = &frame.positions->inside[member_index_];
      *member_positions_ = {};
      return true;
    }
    member_index_ = members.size();
    frame.members.insert_or_assign(name, member_index_);
    members.emplace_back(name, nullptr);
    frame.positions->inside.emplace_back();
    member_ = &members.back().second;
    member_positions_ = &frame.positions->inside.back();
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_read,
                   const OrderedJson::exception& error) {
    std::string message = without_exception_tag(error.what());
    requote_past_blank(message, position, last_read);
    // nlohmann quotes what it last read byte for byte, which may be the very
    // bytes that are not UTF-8; the message must stay printable.
    message = lossy_utf8(message);
    // Only nlohmann's syntax errors say where they happened.
    if (!message.starts_with("parse error")) message = describe_at(message, here());
    error_ = std::move(message);
    return false;
  }

  std::expected<StrictJsonDocument, std::string> finish(const bool accepted) && {
    if (!accepted) return std::unexpected(std::move(error_));
    return StrictJsonDocument(std::move(root_), std::move(root_positions_));
  }

  // Where the string starts that the reader stopped at for a lone surrogate.
  std::optional<std::size_t> refused_string() const { return refused_string_; }

 private:
  static constexpr std::size_t kSkippedMember = static_cast<std::size_t>(-1);

  struct Frame {
    OrderedJson* container;
    StrictJsonDocument::Positions* positions;
    // Objects only: each key's place among the members. Looking keys up in
    // the ordered object itself would cost its size per member.
    std::unordered_map<std::string, std::size_t> members;
  };

  TextPosition here() { return lines_.at(reading_.last_read); }

  // Whether the string the reader stands at the end of is to be built with a
  // lone surrogate in it that the options refuse; if so, the reader stops.
  bool refuses_lone_surrogate() {
    if (options_.lone_surrogates != LoneSurrogates::refused) return false;
    const std::span<const std::size_t> replaced = reading_.replaced;
    const std::size_t closing = reading_.last_read;
    const auto after = std::ranges::lower_bound(replaced, closing);
    if (after == replaced.begin()) return false;
    const std::size_t opening = opening_quote(text_, closing);
    if (*std::prev(after) < opening) return false;
    refused_string_ = opening;
    return true;
  }

  JsonPointer object_location() const {
    JsonPointer location;
    for (const std::string& token : path_) location /= token;
    return location;
  }

  // The reader stands on the closing quote of a key. When a well-formed
  // value follows the colon, the reader is shown the number 0 in its place
  // and nothing of it is built.
  bool blank_next_value() {
    const std::size_t key_end = reading_.last_read;
    std::size_t at = after_white_space(text_, key_end + 1);
    if (at >= text_.size() || text_[at] != ':') return false;
    at = after_white_space(text_, at + 1);
    if (at >= text_.size()) return false;
    const auto extent = extent_of_value(text_, at);
    if (!extent) return false;
    reading_.blank_begin = at;
    reading_.blank_end = extent->end;
    blank_quoted_from_ = extent->last_token.value_or(opening_quote(text_, key_end));
    skipping_ = true;
    return true;
  }

  // What the reader quotes when it fails is what it read since its last
  // string or number; when that goes back into the blanked value, the
  // message quotes the text itself, as when the value is read.
  void requote_past_blank(std::string& message, const std::size_t position,
                          const std::string& last_read) const {
    const std::size_t end = std::min(position, text_.size());
    if (reading_.blank_begin == reading_.blank_end || end < reading_.blank_end) return;
    std::string shown(text_.substr(reading_.blank_begin, end - reading_.blank_begin));
    const std::size_t blank_length = reading_.blank_end - reading_.blank_begin;
    for (std::size_t i = 0; i < blank_length; ++i) {
      if (i == 0) {
        shown[i] = '0';
      } else if (shown[i] != '\n') {
        shown[i] = ' ';
      }
    }
    const std::string seen = quoted_as_read(shown);
    if (seen != last_read) return;
    const std::string quoted = "last read: '" + seen + "'";
    const auto at = message.find(quoted);
    if (at == std::string::npos) return;
    message.replace(at, quoted.size(),
                    "last read: '" +
                        quoted_as_read(text_.substr(blank_quoted_from_, end - blank_quoted_from_)) +
                        "'");
  }

  // A value placed in the document, and where its positions are kept.
  struct Placed {
    OrderedJson* value;
    StrictJsonDocument::Positions* positions;
  };

  // Puts `value` where the reader stands, and says where its positions go.
  Placed place(OrderedJson&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return {&root_, &root_positions_};
    }
    const Frame& frame = open_.back();
    if (frame.container->is_array()) {
      frame.container->push_back(std::move(value));
      frame.positions->inside.emplace_back();
      return {&frame.container->back(), &frame.positions->inside.back()};
    }
    *member_ = std::move(value);
    return {member_, member_positions_};
  }

  bool scalar(OrderedJson&& value) {
    place(std::move(value)).positions->end = here();
    return true;
  }

  bool number(OrderedJson&& value) {
    if (skipping_) {
      // The 0 that stands for a value that is not built.
      skipping_ = false;
      return true;
    }
    // The reader knows a number has ended only once it has read the character
    // after it, unless the text ended there; a number always ends in a digit.
    const std::size_t last = reading_.last_read;
    const bool read_past = !is_digit(text_[last]);
    place(std::move(value)).positions->end = lines_.at(read_past ? last - 1 : last);
    return true;
  }

  bool open(OrderedJson&& empty) {
    if (open_.size() == kMaxJsonDepth) {
      error_ = describe_at("recursion limit exceeded", here());
      return false;
    }
    const Frame* const parent = open_.empty() ? nullptr : &open_.back();
    if (parent != nullptr) {
      path_.push_back(parent->container->is_array() ? std::to_string(parent->container->size())
                                                    : current_key());
    }
    const auto [container, positions] = place(std::move(empty));
    open_.push_back({container, positions, {}});
    return true;
  }

  bool close() {
    open_.back().positions->end = here();
    open_.pop_back();
    if (!open_.empty()) path_.pop_back();
    return true;
  }

  // The key of the member that the next value fills.
  const std::string& current_key() const {
    const auto& members = static_cast<const Members&>(
        open_.back().container->get_ref<const OrderedJson::object_t&>());
    return members[member_index_].first;
  }

  std::string_view text_;
  LineCounter lines_;
  const StrictJsonOptions& options_;
  ReadingState reading_;
  bool skipping_ = false;
  std::size_t blank_quoted_from_ = 0;  // where the reader would quote from after the blank
  std::optional<std::size_t> refused_string_;
  OrderedJson root_;
  StrictJsonDocument::Positions root_positions_;
  std::vector<Frame> open_;
  std::vector<std::string> path_;  // to the innermost open container
  // The slot that key() chose for the next value.
  std::size_t member_index_ = 0;
  OrderedJson* member_ = nullptr;
  StrictJsonDocument::Positions* member_positions_ = nullptr;
  std::string error_;
};

}  // namespace

StrictJsonDocument::StrictJsonDocument(OrderedJson value, Positions positions)
    : value_(std::move(value)), positions_(std::move(positions)) {}

TextPosition StrictJsonDocument::position_of(const JsonPointer& pointer) const {
  std::vector<std::string> tokens;
  for (JsonPointer rest = pointer; !rest.empty(); rest.pop_back()) tokens.push_back(rest.back());
  const OrderedJson* value = &value_;
  const Positions* positions = &positions_;
  for (auto token = tokens.rbegin(); token != tokens.rend(); ++token) {
    std::size_t index = 0;
    if (value->is_object()) {
      const auto& members =
          static_cast<const Members&>(value->get_ref<const OrderedJson::object_t&>());
      const auto found = std::ranges::find(members, *token, &Members::value_type::first);
      if (found == members.end()) return {};
      index = static_cast<std::size_t>(found - members.begin());
    } else if (value->is_array()) {
      const auto [end, error] =
          std::from_chars(token->data(), token->data() + token->size(), index);
      if (error != std::errc() || end != token->data() + token->size() || index >= value->size()) {
        return {};
      }
    } else {
      return {};
    }
    if (index >= positions->inside.size()) return {};
    value =
        value->is_object()
            ? &static_cast<const Members&>(value->get_ref<const OrderedJson::object_t&>())[index]
                   .second
            : &(*value)[index];
    positions = &positions->inside[index];
  }
  return positions->end;
}

namespace {

struct Reading {
  std::expected<StrictJsonDocument, std::string> result;
  std::optional<std::size_t> refused_string;  // see DocumentBuilder::refused_string
};

// One pass of the reader, shown \ufffd for the lone surrogates `replaced`.
Reading read_once(const std::string_view text, const StrictJsonOptions& options,
                  const std::span<const std::size_t> replaced) {
  try {
    DocumentBuilder builder(text, options);
    builder.reading()->replaced = replaced;
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const bool accepted = OrderedJson::sax_parse(TrackingIterator(begin, begin, builder.reading()),
                                                 TrackingIterator(end, begin, builder.reading()),
                                                 &builder, nlohmann::json::input_format_t::json,
                                                 /*strict=*/true, /*ignore_comments=*/false);
    const std::optional<std::size_t> refused = builder.refused_string();
    return {.result = std::move(builder).finish(accepted), .refused_string = refused};
  } catch (const std::exception& error) {
    // Only the caller's rules or a failed allocation can get here.
    return {.result = std::unexpected(std::string(error.what())), .refused_string = {}};
  } catch (...) {
    return {.result = std::unexpected(std::string("the JSON text could not be read")),
            .refused_string = {}};
  }
}

}  // namespace

std::expected<StrictJsonDocument, std::string> parse_strict_json(const std::string_view text,
                                                                 const StrictJsonOptions& options) {
  // nlohmann skips a byte order mark silently, but it is not white space.
  if (text.starts_with(kUtf8ByteOrderMark)) {
    return std::unexpected(
        "parse error at line 1, column 1: syntax error while parsing value - unexpected byte "
        "order mark; expected '[', '{', or a literal");
  }
  // nlohmann refuses a lone surrogate as soon as it reads one, before anyone
  // knows whether its member is skipped: it is shown U+FFFD's escape, and a
  // string that is built with one where they are refused stops the reading.
  const std::vector<std::size_t> lone = lone_surrogate_escapes(text);
  Reading reading = read_once(text, options, lone);
  if (!reading.refused_string) return std::move(reading.result);
  // Read again up to there, where the escape is now shown as it is, so that
  // the message is nlohmann's own, as for a text with no skipped member.
  const auto shown = std::ranges::lower_bound(lone, *reading.refused_string);
  Reading again = read_once(text, options, std::span(lone.begin(), shown));
  if (again.result) {
    return std::unexpected(std::string("invalid string: a surrogate escape without its pair"));
  }
  return std::move(again.result);
}

std::string describe_at(const std::string_view description, const TextPosition position) {
  return fmt::format("{} at line {} column {}", description, position.line, position.column);
}

}  // namespace launcher::inline support
