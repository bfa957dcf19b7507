#include "kit/unicode_lower.hpp"

#include <locale.h>
#include <wctype.h>

#include "base/utf8.hpp"

namespace orvik::kit {
namespace {

// The C.UTF-8 locale's case table is the Unicode simple mapping. It is made
// once and never changed, and towlower_l leaves the process locale alone.
locale_t utf8Locale() {
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

char32_t lowerOf(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  locale_t loc = utf8Locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

}  // namespace

std::string toLowerSimple(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto d = utf8::decode(text);
    if (!d) {
      out += text.front();
      text.remove_prefix(1);
      continue;
    }
    utf8::append(out, lowerOf(d->value));
    text.remove_prefix(d->length);
  }
  return out;
}

}  // namespace orvik::kit
