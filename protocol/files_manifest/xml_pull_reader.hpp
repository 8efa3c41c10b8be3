#pragma once

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "files_manifest/manifest_cancellation.hpp"

namespace files_manifest {

// A strict pull reader for the flat XML of files.xml. It reads markup one
// event at a time and builds no tree. It loads nothing, reads no document type
// declaration and knows no entity but the five predefined ones and character
// references. Attribute values are unescaped and otherwise kept byte for byte:
// unlike a conformant XML parser it does not turn tabs and line breaks in a
// value into spaces, so a path with a tab in it stays refusable.

enum class XmlEventKind {
  declaration,             // <?xml ...?>
  comment,                 // <!-- ... -->
  text,                    // character data between markup
  cdata,                   // <![CDATA[ ... ]]>
  processing_instruction,  // <?target ...?> other than the declaration
  doctype,                 // <!DOCTYPE: never read; the reader stops after it
  start_tag,               // <name ...>
  empty_tag,               // <name .../>
  end_tag,                 // </name>
  end_of_input,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::end_of_input;
  std::string_view name = {};            // of a tag
  std::string_view raw_attributes = {};  // of a start or empty tag, read by `attributes`
  std::size_t attributes_offset = 0;     // where `raw_attributes` begins in the document
  bool whitespace_only = false;          // of text: only space, tab, LF, FF and CR
};

struct XmlAttribute {
  std::string name;
  std::string value;  // references replaced
};

// One attribute as `XmlAttributeCursor` reads it. The views last until the
// cursor's next read.
struct XmlAttributeView {
  std::string_view name;
  std::string_view value;  // references replaced
  bool repeated = false;   // the name was met before in this tag; its value is empty
};

class XmlPullReader;

// Reads the attributes of one start or empty tag one at a time, in document
// order, with the rules of `XmlPullReader::attributes`. Nothing is copied but
// a value that holds references, into a buffer of the cursor's own.
class XmlAttributeCursor {
 public:
  // The next attribute, none after the last, or a description of the
  // malformed one. A repeated name is the last attribute read, before its
  // value or anything after it. A stop asked for by the cancellation check
  // gives `kManifestWorkCancelled`. After an error, a repeated name or the
  // end, there is nothing more.
  [[nodiscard]] std::expected<std::optional<XmlAttributeView>, std::string> next();

 private:
  friend class XmlPullReader;
  XmlAttributeCursor(const XmlPullReader& reader, const XmlEvent& tag);

  [[nodiscard]] std::unexpected<std::string> fail(std::string_view what, std::size_t at);
  // Records `name`; true when it was met before.
  bool seen_before(std::string_view name);
  // The value between `from` and the quotation mark at `close`, references
  // replaced, or the description of the first fault in it.
  [[nodiscard]] std::expected<std::string_view, std::string> read_value(std::string_view name,
                                                                        std::size_t from,
                                                                        std::size_t close);

  const XmlPullReader& reader_;
  std::string_view text_;
  std::size_t text_offset_;  // where `text_` begins in the document
  std::size_t position_ = 0;
  bool finished_ = false;
  CancellationPoints points_;
  std::string unescaped_;
  // The names met so far, for the duplicate test: the first few side by
  // side, the rest in a hash set, since a tag may carry a million attributes
  // and each name is looked up, not compared with every earlier one.
  static constexpr std::size_t kNamesSideBySide = 8;
  std::array<std::string_view, kNamesSideBySide> first_names_{};
  std::size_t first_names_count_ = 0;
  std::unordered_set<std::string_view> more_names_;
};

class XmlPullReader {
 public:
  // `cancelled` is asked while the attributes of a tag are read: one tag may
  // carry millions of them.
  explicit XmlPullReader(std::string_view document, CancellationCheck cancelled = {})
      : document_(document), cancelled_(std::move(cancelled)) {}

  // The next event, or a description of the syntax error that stops the
  // reading, with its line and column. An element left open at the end is not
  // an error here: the caller decides what a complete document is.
  [[nodiscard]] std::expected<XmlEvent, std::string> next();

  // The attributes of a start or empty tag in document order, or a
  // description of the first malformed one. A name met a second time ends
  // the list: it is the last entry, with an empty value. A stop asked for by
  // the cancellation check gives `kManifestWorkCancelled`.
  [[nodiscard]] std::expected<std::vector<XmlAttribute>, std::string> attributes(
      const XmlEvent& tag) const;

  // The same attributes, read one at a time and without copies. The cursor
  // refers to the reader and to the document.
  XmlAttributeCursor attribute_cursor(const XmlEvent& tag) const;

 private:
  friend class XmlAttributeCursor;

  [[nodiscard]] std::expected<XmlEvent, std::string> read_markup();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_processing_instruction();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_comment();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_end_tag();
  [[nodiscard]] std::expected<XmlEvent, std::string> read_start_tag();
  std::string describe(std::string_view what, std::size_t offset) const;

  std::string_view document_;
  CancellationCheck cancelled_;
  std::size_t position_ = 0;
  std::vector<std::string_view> open_elements_;
  bool stopped_ = false;
};

}  // namespace files_manifest
