// Quoted strings, as JSON writes them and as the console shows values. Both
// walk the text the same way: ASCII by an escape table, a byte that begins
// no well-formed UTF-8 sequence as a replacement, and each code point either
// as it is or escaped.
#pragma once

#include <string>
#include <string_view>

namespace orvik::json {

struct QuoteStyle {
  enum class Form {
    // Control bytes as \u00xx; a byte that begins no well-formed UTF-8
    // sequence as \ufffd; escaped code points as \uxxxx (a surrogate pair
    // above U+FFFF).
    json,
    // Control bytes and bytes that begin no well-formed UTF-8 sequence as
    // \xhh; \a and \v besides JSON's short escapes; escaped code points as
    // \uxxxx, or \Uxxxxxxxx above U+FFFF. Not JSON.
    console,
  };
  Form form = Form::json;
  // "<", ">" and "&" as \u003c, \u003e and \u0026, so that a document can be
  // embedded in HTML.
  bool html = false;
  // DEL (0x7F) escaped like a control byte.
  bool del = false;
  // Non-ASCII code points to escape; null: none.
  bool (*escapeCodePoint)(char32_t) = nullptr;
};

// Appends `text` in double quotes. '"' and '\' always take a backslash, and
// \b \f \n \r \t are the short escapes of the other control bytes they name.
// Lower-case hex digits throughout.
void appendQuoted(std::string& out, std::string_view text, const QuoteStyle& style);

}  // namespace orvik::json
