#include "support/strict_json.hpp"

#include <fmt/format.h>

#include <cstddef>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include "support/text.hpp"

namespace launcher {
namespace {

// Every value's pointer text is stored, so a deep nest costs the square of
// its depth; no file the launcher reads comes near this.
constexpr std::size_t kMaxDepth = 128;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The reader pulls one character at a time through this iterator; the index of
// the last character it handed out is where the reader stands when it reports
// a value, which is how positions are known inside the callbacks.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  TrackingIterator(const char* at, const char* begin, std::size_t* last_read)
      : at_(at), begin_(begin), last_read_(last_read) {}

  reference operator*() const {
    *last_read_ = static_cast<std::size_t>(at_ - begin_);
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
  const char* at_;
  const char* begin_;
  std::size_t* last_read_;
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

void append_pointer_token(std::string& pointer, std::string_view token) {
  pointer += '/';
  for (const char c : token) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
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

class DocumentBuilder {
 public:
  using number_integer_t = OrderedJson::number_integer_t;
  using number_unsigned_t = OrderedJson::number_unsigned_t;
  using number_float_t = OrderedJson::number_float_t;
  using string_t = OrderedJson::string_t;
  using binary_t = OrderedJson::binary_t;

  DocumentBuilder(std::string_view text, const StrictJsonOptions& options)
      : text_(text), lines_(text), options_(options) {}

  std::size_t* last_read() { return &last_read_; }

  bool null() { return scalar(nullptr); }
  bool boolean(const bool value) { return scalar(value); }
  bool number_integer(const number_integer_t value) { return number(value); }
  bool number_unsigned(const number_unsigned_t value) { return number(value); }
  bool number_float(const number_float_t value, const string_t&) { return number(value); }
  bool string(string_t& value) { return scalar(std::move(value)); }
  bool binary(binary_t& value) { return scalar(OrderedJson::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(OrderedJson::object()); }
  bool start_array(std::size_t) { return open(OrderedJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    const Frame& frame = open_.back();
    pointer_.resize(frame.pointer_length);
    if (frame.container->contains(name)) {
      if (options_.refuses_duplicate_keys &&
          options_.refuses_duplicate_keys(JsonPointer(pointer_), name)) {
        error_ = describe_at(fmt::format("duplicate field `{}`", name), here());
        return false;
      }
      append_pointer_token(pointer_, name);
      forget_positions_under(pointer_);
    } else {
      append_pointer_token(pointer_, name);
    }
    // Assigning to an existing member keeps its place in the object.
    member_ = &(*frame.container)[name];
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const OrderedJson::exception& error) {
    // nlohmann quotes what it last read byte for byte, which may be the very
    // bytes that are not UTF-8; the message must stay printable.
    std::string message = lossy_utf8(without_exception_tag(error.what()));
    // Only nlohmann's syntax errors say where they happened.
    if (!message.starts_with("parse error")) message = describe_at(message, here());
    error_ = std::move(message);
    return false;
  }

  std::expected<StrictJsonDocument, std::string> finish(const bool accepted) && {
    if (!accepted) return std::unexpected(std::move(error_));
    return StrictJsonDocument(std::move(root_), std::move(positions_));
  }

 private:
  struct Frame {
    OrderedJson* container;
    std::size_t pointer_length;  // of the container's own pointer text
  };

  TextPosition here() { return lines_.at(last_read_); }

  // Puts `value` where the reader stands; pointer_ then names it.
  OrderedJson& place(OrderedJson&& value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    const Frame& frame = open_.back();
    if (frame.container->is_array()) {
      pointer_.resize(frame.pointer_length);
      append_pointer_token(pointer_, std::to_string(frame.container->size()));
      frame.container->push_back(std::move(value));
      return frame.container->back();
    }
    *member_ = std::move(value);
    return *member_;
  }

  bool scalar(OrderedJson&& value) {
    place(std::move(value));
    positions_.insert_or_assign(pointer_, here());
    return true;
  }

  bool number(OrderedJson&& value) {
    // The reader knows a number has ended only once it has read the character
    // after it, unless the text ended there; a number always ends in a digit.
    const bool read_past = text_[last_read_] < '0' || text_[last_read_] > '9';
    place(std::move(value));
    positions_.insert_or_assign(pointer_, lines_.at(read_past ? last_read_ - 1 : last_read_));
    return true;
  }

  bool open(OrderedJson&& empty) {
    if (open_.size() == kMaxDepth) {
      error_ = describe_at("recursion limit exceeded", here());
      return false;
    }
    OrderedJson& container = place(std::move(empty));
    open_.push_back({&container, pointer_.size()});
    return true;
  }

  bool close() {
    pointer_.resize(open_.back().pointer_length);
    positions_.insert_or_assign(pointer_, here());
    open_.pop_back();
    return true;
  }

  // A repeated key replaces the whole earlier value, so nothing that stood
  // inside it may keep answering for a position.
  void forget_positions_under(const std::string& pointer) {
    positions_.erase(pointer);
    const std::string prefix = pointer + '/';
    auto it = positions_.lower_bound(prefix);
    while (it != positions_.end() && it->first.starts_with(prefix)) it = positions_.erase(it);
  }

  std::string_view text_;
  LineCounter lines_;
  const StrictJsonOptions& options_;
  std::size_t last_read_ = 0;
  OrderedJson root_;
  std::vector<Frame> open_;
  std::string pointer_;
  OrderedJson* member_ = nullptr;  // the slot that key() chose for the next value
  std::map<std::string, TextPosition> positions_;
  std::string error_;
};

}  // namespace

StrictJsonDocument::StrictJsonDocument(OrderedJson value,
                                       std::map<std::string, TextPosition> positions)
    : value_(std::move(value)), positions_(std::move(positions)) {}

TextPosition StrictJsonDocument::position_of(const JsonPointer& pointer) const {
  const auto found = positions_.find(pointer.to_string());
  return found == positions_.end() ? TextPosition{} : found->second;
}

std::expected<StrictJsonDocument, std::string> parse_strict_json(const std::string_view text,
                                                                 const StrictJsonOptions& options) {
  // nlohmann skips a byte order mark silently, but it is not white space.
  if (text.starts_with(kByteOrderMark)) {
    return std::unexpected(
        "parse error at line 1, column 1: syntax error while parsing value - unexpected byte "
        "order mark; expected '[', '{', or a literal");
  }
  try {
    DocumentBuilder builder(text, options);
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const bool accepted = OrderedJson::sax_parse(
        TrackingIterator(begin, begin, builder.last_read()),
        TrackingIterator(end, begin, builder.last_read()), &builder,
        nlohmann::json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/false);
    return std::move(builder).finish(accepted);
  } catch (const std::exception& error) {
    // Only the caller's predicate or a failed allocation can get here.
    return std::unexpected(std::string(error.what()));
  } catch (...) {
    return std::unexpected(std::string("the JSON text could not be read"));
  }
}

std::string describe_at(const std::string_view description, const TextPosition position) {
  return fmt::format("{} at line {} column {}", description, position.line, position.column);
}

}  // namespace launcher
