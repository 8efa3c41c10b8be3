#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/launched_process.hpp"

namespace launcher::inline platform {
namespace {

using namespace std::string_view_literals;

struct WideCase {
  std::string_view name;
  std::string_view text;
  std::u16string_view units;  // before the final NUL unit
};

constexpr WideCase kWideCases[] = {
    {"verb", "runas", u"runas"},
    {"empty", "", u""},
    {"path", R"(C:\Games\system\l2.exe)", uR"(C:\Games\system\l2.exe)"},
    {"two bytes", "\xc3\xa9", u"\u00e9"},
    {"three bytes", "\xe2\x82\xac", u"\u20ac"},
    {"beyond the BMP: a surrogate pair", "\xf0\x9f\x98\x80", u"\xd83d\xde00"},
    {"lone high surrogate", "\xed\xa0\x80", u"\xd800"},
    {"lone low surrogate", "x\xed\xbf\xbf", u"x\xdfff"},
    {"invalid byte", "a\xffz", u"a\xfffdz"},
    {"lone continuation byte", "\x80", u"\xfffd"},
    {"sequence cut short at the end", "ok\xe2\x82", u"ok\xfffd"},
    {"sequence cut short by ASCII", "\xe2\x82z", u"\xfffdz"},
    // An overlong NUL is no NUL: it does not decode at all.
    {"overlong NUL", "\xc0\x80", u"\xfffd\xfffd"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xfffd\xfffd\xfffd\xfffd"},
};

TEST(ToWideNul, DecodesUtf8WithLoneSurrogatesAndEndsInOneNul) {
  for (const WideCase& c : kWideCases) {
    SCOPED_TRACE(c.name);
    const auto wide = to_wide_nul(c.text);
    ASSERT_TRUE(wide.has_value()) << wide.error();
    std::u16string expected(c.units);
    expected.push_back(u'\0');
    EXPECT_EQ(*wide, expected);
  }
}

TEST(ToWideNul, ANulAnywhereIsRefused) {
  for (const std::string_view text : {"\0ab"sv, "a\0b"sv, "ab\0"sv, "\0"sv}) {
    SCOPED_TRACE(text.size());
    EXPECT_EQ(to_wide_nul(text), std::unexpected(std::string(kNulInLaunchText)));
  }
}

struct QuoteCase {
  std::string_view argument;
  std::string_view quoted;
};

constexpr QuoteCase kQuoteCases[] = {
    {"plain", R"("plain")"},                          // quoted even without a blank
    {"", R"("")"},                                    // still one argument
    {"two words", R"("two words")"},                  // the blank inside the quotes
    {R"(C:\Games\)", R"("C:\Games\\")"},              // doubled, or it escapes the closing quote
    {R"(\")", R"("\\\"")"},                           // 1 backslash, quote: 3 and a quote
    {R"(a\b)", R"("a\b")"},                           // not before a quote: literal
    {R"(a\\b)", R"("a\\b")"},                         // two, still literal
    {R"("quoted")", R"("\"quoted\"")"},               // each quote escaped
    {R"(a\\"b)", R"("a\\\\\"b")"},                    // 2 before a quote: 5
    {R"(a\\\"b)", R"("a\\\\\\\"b")"},                 // 3 before a quote: 7
    {R"(end\\)", R"("end\\\\")"},                     // 2 trailing: 4
    {R"(\\server\share\)", R"("\\server\share\\")"},  // only the last one doubles
};

TEST(QuoteArguments, QuotesEachArgumentAndEscapesOnlyWhatAQuoteWouldEnd) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(c.argument);
    const std::vector<std::string> quoted = quote_arguments({std::string(c.argument)});
    ASSERT_EQ(quoted.size(), 1u);
    EXPECT_EQ(quoted[0], c.quoted);
  }
}

// How a Windows program splits its command line after the program name:
// blanks outside quotes separate; 2n backslashes before a quote are n
// backslashes and the quote opens or closes; 2n+1 are n backslashes and a
// literal quote; other backslashes are literal.
std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> arguments;
  std::string current;
  bool in_argument = false;
  bool in_quotes = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '\\') {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        current.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          current.push_back('"');
        } else {
          in_quotes = !in_quotes;
        }
        ++i;
      } else {
        current.append(backslashes, '\\');
      }
      in_argument = true;
    } else if (c == '"') {
      in_quotes = !in_quotes;
      in_argument = true;
      ++i;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      if (in_argument) arguments.push_back(std::exchange(current, {}));
      in_argument = false;
      ++i;
    } else {
      current.push_back(c);
      in_argument = true;
      ++i;
    }
  }
  if (in_argument) arguments.push_back(current);
  return arguments;
}

TEST(QuoteArguments, TheJoinedLineSplitsBackIntoTheSameArguments) {
  const std::vector<std::string> arguments = {
      "",          " ",           "a b",          R"(\)",
      R"(\\)",     R"(")",        R"(\")",        R"(\\")",
      R"(a\\"b)",  R"(a\\\"b)",   R"(C:\Games\)", R"(\\server\share\)",
      "tab\there", R"("quoted")", R"(""")",       "\xc3\xbcml\xc3\xa4ut",
      R"(x\\\\)",  R"( \" )",     "end",          "",
  };
  const std::vector<std::string> quoted = quote_arguments(arguments);
  ASSERT_EQ(quoted.size(), arguments.size());
  std::string line;
  for (const std::string& argument : quoted) {
    if (!line.empty()) line += ' ';
    line += argument;
  }

  EXPECT_EQ(split_command_line(line), arguments) << line;
}

}  // namespace
}  // namespace launcher::inline platform
