// UTF-8 sequences: how long the one at a position is, its code point, and the
// bytes of a code point. Shared by every JSON and console encoder so that they
// agree on what counts as well-formed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::utf8 {

// Length (1 to 4) of the well-formed sequence at the front of `text`, or 0
// when there is none: empty text, a stray continuation byte, an overlong form,
// a surrogate, a code point above U+10FFFF or a sequence cut short.
std::size_t sequenceLength(std::string_view text);

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes it took
};

// The code point at the front of `text`; nothing where sequenceLength is 0.
std::optional<CodePoint> decode(std::string_view text);

// Appends the UTF-8 bytes of `cp`. No check is made: callers pass scalar
// values (at most U+10FFFF, not a surrogate).
void append(std::string& out, char32_t cp);

}  // namespace orvik::utf8
