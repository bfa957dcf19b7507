/*
 * Writes text as a quoted string in JSON or console form. appendQuoted walks the bytes once: ASCII
 * goes through shortEscape and then the control and HTML tests, other bytes through utf8::decode,
 * whose length says how far to step. The numeric escapes come from appendHex.
 */
#include "json/quote.hpp"

#include "base/utf8.hpp"

namespace orvik::json {
namespace {

// Writes the low `digits` hex digits of `value`, highest first and zero-padded; higher bits are
// dropped. With two digits the shifts are 4 and 0, so 0x1f gives "1f".
void appendHex(std::string& out, std::string_view prefix, unsigned value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// The letter after the backslash of `c`'s short escape; 0 when it has none.
char shortEscape(unsigned char c, QuoteStyle::Form form) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\a':
      return form == QuoteStyle::Form::console ? 'a' : 0;
    case '\v':
      return form == QuoteStyle::Form::console ? 'v' : 0;
    default:
      return 0;
  }
}

void appendEscapedCodePoint(std::string& out, char32_t cp, QuoteStyle::Form form) {
  if (cp < 0x10000) {
    appendHex(out, "\\u", cp, 4);
  } else if (form == QuoteStyle::Form::console) {
    appendHex(out, "\\U", cp, 8);
  } else {
    const char32_t v = cp - 0x10000;
    appendHex(out, "\\u", 0xD800 + (v >> 10), 4);
    appendHex(out, "\\u", 0xDC00 + (v & 0x3FF), 4);
  }
}

}  // namespace

void appendQuoted(std::string& out, std::string_view text, const QuoteStyle& style) {
  const bool console = style.form == QuoteStyle::Form::console;
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (const char letter = shortEscape(c, style.form)) {
        out += '\\';
        out += letter;
      } else if (c < 0x20 || (c == 0x7F && style.del)) {
        appendHex(out, console ? "\\x" : "\\u00", c, 2);
      } else if (style.html && (c == '<' || c == '>' || c == '&')) {
        appendHex(out, "\\u00", c, 2);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    const auto cp = utf8::decode(text.substr(i));
    if (!cp) {
      if (console) {
        appendHex(out, "\\x", c, 2);
      } else {
        out += "\\ufffd";
      }
      // Only one byte is skipped, so a valid character right after a broken sequence survives: E2
      // 82 followed by "A" gives two replacements and then the A.
      ++i;
      continue;
    }
    if (style.escapeCodePoint != nullptr && style.escapeCodePoint(cp->value)) {
      appendEscapedCodePoint(out, cp->value, style.form);
    } else {
      out.append(text.substr(i, cp->length));
    }
    i += cp->length;
  }
  out += '"';
}

}  // namespace orvik::json
