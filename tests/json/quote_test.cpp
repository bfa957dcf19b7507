/*
 * Runs appendQuoted over a table of byte strings and style rules and compares the exact text it
 * appends. The style constants leave the defaults alone or switch on one or two options, so rows
 * sharing an input show what an option changes. One loop serves the whole table, and a failure
 * names the style and input.
 */
#include "json/quote.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvik::json {
namespace {

// True for every code point, yet the last row expects 0x7f to stay raw: the callback does not
// decide for ASCII.
bool nonAscii(char32_t) { return true; }

constexpr QuoteStyle kPlain{};
constexpr QuoteStyle kHtml{.html = true};
constexpr QuoteStyle kDel{.del = true};
constexpr QuoteStyle kEscaped{.escapeCodePoint = nonAscii};
constexpr QuoteStyle kConsole{.form = QuoteStyle::Form::console, .del = true};
constexpr QuoteStyle kConsoleEscaped{.form = QuoteStyle::Form::console, .escapeCodePoint = nonAscii};

struct QuoteCase {
  const char* style;  // its name, for messages
  const QuoteStyle& rules;
  std::string in;
  std::string out;
};

TEST(JsonQuote, StylesDifferOnlyWhereTheyAreAskedTo) {
  // Inputs holding NUL carry an explicit length, since a plain literal would end there. For the
  // surrogate pair, U+1F680 less 0x10000 is 0xF680, giving d83d and de80.
  const QuoteCase cases[] = {
      {"plain", kPlain, "a\"b\\c", R"("a\"b\\c")"},
      {"plain", kPlain, "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"plain", kPlain, std::string("\0\x01\a\v\x1f", 5), R"("\u0000\u0001\u0007\u000b\u001f")"},
      {"plain", kPlain, "<&>\x7f/", "\"<&>\x7f/\""},
      {"plain", kPlain, "\xc3\xa9\xff\xe2\x80\xa8", "\"\xc3\xa9\\ufffd\xe2\x80\xa8\""},
      {"html", kHtml, "<a & b>", R"("\u003ca \u0026 b\u003e")"},
      {"del", kDel, "\x7f", R"("\u007f")"},
      {"escaped", kEscaped, "\xc3\xa9\xe2\x80\xa8", R"("\u00e9\u2028")"},
      {"escaped", kEscaped, "\xf0\x9f\x9a\x80", R"("\ud83d\ude80")"},  // a surrogate pair above U+FFFF
      {"escaped", kEscaped, "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
      {"console", kConsole, "a\"b\\c", R"("a\"b\\c")"},
      {"console", kConsole, std::string("\0\x01\a\b\f\n\r\t\v\x7f", 10), R"("\x00\x01\a\b\f\n\r\t\v\x7f")"},
      {"console", kConsole, "<&>", R"("<&>")"},
      {"console", kConsole, "\xc3\xa9\xff", "\"\xc3\xa9\\xff\""},
      {"console escaped", kConsoleEscaped, "\xc2\xa0\xf3\xa0\x80\x81", R"("\u00a0\U000e0001")"},
      {"console escaped", kConsoleEscaped, "\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    // Text already present must survive, because appendQuoted adds to the string.
    std::string out = "prefix:";
    appendQuoted(out, c.in, c.rules);
    EXPECT_EQ(out, "prefix:" + c.out) << c.style << ": " << c.in;
  }
}

}  // namespace
}  // namespace orvik::json
