/*
 * Tests XmlPullReader, which is built over one document and yields one event per next() call until
 * end_of_input or an error. Each error text ends in a 1-based line and column. events_of turns the
 * event kinds into a short string for comparison. attributes_of reads the first tag and then asks
 * the reader for that tag's attributes, a separate step that decodes references and reports its
 * own errors.
 */
#include "files_manifest/xml_pull_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace files_manifest {
namespace {

// The kinds of events up to the end, or the first syntax error.
std::string events_of(std::string_view document) {
  XmlPullReader reader(document);
  std::string kinds;
  while (true) {
    const auto event = reader.next();
    // Stops at the first error, so the string shows every event read before it.
    if (!event) return kinds + "error: " + event.error();
    switch (event->kind) {
      case XmlEventKind::declaration:
        kinds += "decl ";
        break;
      case XmlEventKind::comment:
        kinds += "comment ";
        break;
      case XmlEventKind::text:
        // whitespace_only separates blank text, shown as "space", from other text.
        kinds += event->whitespace_only ? "space " : "text ";
        break;
      case XmlEventKind::cdata:
        kinds += "cdata ";
        break;
      case XmlEventKind::processing_instruction:
        kinds += "pi ";
        break;
      case XmlEventKind::doctype:
        kinds += "doctype ";
        break;
      case XmlEventKind::start_tag:
        kinds += "<" + std::string(event->name) + "> ";
        break;
      case XmlEventKind::empty_tag:
        kinds += "<" + std::string(event->name) + "/> ";
        break;
      case XmlEventKind::end_tag:
        kinds += "</" + std::string(event->name) + "> ";
        break;
      case XmlEventKind::end_of_input:
        return kinds + "end";
    }
  }
}

TEST(XmlPullReaderTest, EventsAndSyntaxErrors) {
  // Form feed counts as white space, and a ">" inside a quoted value does not close the tag. A
  // target of exactly "xml" is a declaration, while "xml-stylesheet" is a processing instruction.
  // An unclosed <a> still reaches end_of_input. A comment's "-->" cannot reuse the dashes of its
  // own "<!--", so "<!-->" and "<!--->" stay open. In "<!-- a -- b -->", column 8 is the first
  // dash of the inner "--". After a document type the reader reports an error at the declaration's
  // start.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<?xml version='1.0'?> \f<a x='>'><b/></a>", "decl space <a> <b/> </a> end"},
      {"<?xml-stylesheet x?><?xml?>", "pi decl end"},
      {"<!----><!-- - -->x", "comment comment text end"},
      {"<a>", "<a> end"},
      {"<![CDATA[<a>]]>", "cdata end"},
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a/>",
       "doctype error: nothing is read after a document "
       "type declaration at line 1, column 1"},
      {"<!-- a -- b -->", "error: \"--\" inside a comment at line 1, column 8"},
      {"<!-->", "error: unterminated comment at line 1, column 1"},
      {"<!--->", "error: unterminated comment at line 1, column 1"},
      {"<!-- x --->", "error: \"--\" inside a comment at line 1, column 8"},
      {"<![CDATA[x", "error: unterminated CDATA section at line 1, column 1"},
      {"<?xml", "error: unterminated processing instruction at line 1, column 1"},
      {"<?\?>", "error: invalid processing instruction target at line 1, column 1"},
      {"<!ELEMENT a>", "error: unknown markup declaration at line 1, column 1"},
      {"\n\n  < a/>", "space error: invalid element name at line 3, column 3"},
      {"<1a/>", "error: invalid element name at line 1, column 1"},
      {"<a <b/>", "error: \"<\" inside a tag at line 1, column 4"},
      {"<a></b>", "<a> error: end tag </b> does not match <a> at line 1, column 4"},
      {"<a></a x>", "<a> error: malformed end tag at line 1, column 8"},
      {"<a></a", "<a> error: unterminated end tag at line 1, column 4"},
      {"<\xC3\xA9t\xC3\xA9></\xC3\xA9t\xC3\xA9 >", "<\xC3\xA9t\xC3\xA9> </\xC3\xA9t\xC3\xA9> end"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(events_of(document), expected) << document;
  }
}

// The attributes of the first tag, as "name=value;" each, or the error.
std::string attributes_of(std::string_view document) {
  XmlPullReader reader(document);
  const auto tag = reader.next();
  if (!tag) return "syntax: " + tag.error();
  // Attributes are parsed only on request, from the tag event just returned.
  const auto attributes = reader.attributes(*tag);
  if (!attributes) return "error: " + attributes.error();
  std::string out;
  for (const auto& [name, value] : *attributes) out += name + "=" + value + ";";
  return out;
}

TEST(XmlPullReaderTest, AttributeValuesAreUnescapedAndOtherwiseKept) {
  // Tab and newline inside a value are kept as written. Reference errors point at the & (column
  // 7), and &#X41; is refused because only a lower-case x marks a hex reference. &#x1F600; becomes
  // four UTF-8 bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<a x = 'a\tb\nc' y=\"'\"/>", "x=a\tb\nc;y=';"},
      // A repeated name ends the list, before its value or anything later is read.
      {"<a x='1' y='2' x='&bad;' z=3/>", "x=1;y=2;x=;"},
      {"<a v='&lt;&gt;&amp;&apos;&quot;&#65;&#x42;&#x1F600;'/>", "v=<>&'\"AB\xF0\x9F\x98\x80;"},
      {"<a v='&#0;'/>", "error: invalid character reference &#0; at line 1, column 7"},
      {"<a v='&#xD800;'/>", "error: invalid character reference &#xD800; at line 1, column 7"},
      {"<a v='&#x110000;'/>", "error: invalid character reference &#x110000; at line 1, column 7"},
      {"<a v='&#X41;'/>", "error: invalid character reference &#X41; at line 1, column 7"},
      {"<a v='&nbsp;'/>", "error: unknown entity reference &nbsp; at line 1, column 7"},
      {"<a v='a & b'/>",
       "error: unterminated reference in the value of attribute v at line 1, column 9"},
      {"<a v='<'/>", "error: \"<\" in the value of attribute v at line 1, column 7"},
      {"<a x='1'y='2'/>", "error: attributes must be separated by white space at line 1, column 9"},
      {"<a x/>", "error: attribute x has no value at line 1, column 4"},
      {"<a x=1/>", "error: value of attribute x is not quoted at line 1, column 6"},
      {"<a 1x='1'/>", "error: invalid attribute name at line 1, column 4"},
      {"<a x\xFF='1'/>", "error: attribute name is not valid UTF-8 at line 1, column 4"},
  };
  for (const auto& [document, expected] : cases) {
    EXPECT_EQ(attributes_of(document), expected) << document;
  }
}

// However many names come before it, a repeated one ends the list.
TEST(XmlPullReaderTest, ARepeatedNameEndsTheListAmongManyAttributes) {
  std::string tag = "<a";
  std::string all;
  // Twenty attributes n0='0' through n19='19'; `all` holds the list that reading them should give.
  for (int i = 0; i < 20; ++i) {
    tag += " n" + std::to_string(i) + "='" + std::to_string(i) + "'";
    all += "n" + std::to_string(i) + "=" + std::to_string(i) + ";";
  }
  EXPECT_EQ(attributes_of(tag + "/>"), all);
  for (const int repeated : {0, 7, 8, 19}) {
    const std::string name = "n" + std::to_string(repeated);
    SCOPED_TRACE(name);
    // The repeat is followed by "z" with no value, which would be an error if it were read.
    // Getting the list with an empty value for the repeat shows that reading stopped at the
    // repeated name, whether it matches the first, the last or a middle attribute.
    EXPECT_EQ(attributes_of(tag + " " + name + "='x' z/>"), all + name + "=;");
  }
}

}  // namespace
}  // namespace files_manifest
