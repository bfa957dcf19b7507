/*
 * Checks sequenceLength, decode and append in three ways: against a table of boundary sequences,
 * against a second implementation of the well-formedness rule, and by a round trip over every
 * scalar value. A length of 0 and an empty optional both mean that the input does not begin with a
 * well-formed sequence. The reference calls append to recognise overlong forms, so its verdict
 * rests on append, whose output the table and the round trip pin down.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace orvik::utf8 {
namespace {

TEST(Utf8, SequenceTable) {
  struct Case {
    std::string_view name, bytes;
    std::size_t length;  // 0: not well-formed
    char32_t cp;
  };
  // The NUL row states its size, because a string_view made from the bare literal would stop at
  // the terminator and be empty like the row above it.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"NUL", std::string_view("\0", 1), 1, 0},
      {"ASCII, rest ignored", "a\xff", 1, 'a'},
      {"last ASCII", "\x7f", 1, 0x7F},
      {"stray continuation", "\x80", 0, 0},
      {"C0 lead is overlong", "\xc0\x80", 0, 0},
      {"C1 lead is overlong", "\xc1\xbf", 0, 0},
      {"first two-byte", "\xc2\x80", 2, 0x80},
      {"last two-byte", "\xdf\xbf", 2, 0x7FF},
      {"two-byte, rest ignored", "\xc3\xa9x", 2, 0xE9},
      {"two-byte cut short", "\xc3", 0, 0},
      {"two-byte bad continuation", "\xc3(", 0, 0},
      {"three-byte overlong", "\xe0\x9f\xbf", 0, 0},
      {"first three-byte", "\xe0\xa0\x80", 3, 0x800},
      {"last before surrogates", "\xed\x9f\xbf", 3, 0xD7FF},
      {"first surrogate", "\xed\xa0\x80", 0, 0},
      {"last surrogate", "\xed\xbf\xbf", 0, 0},
      {"first after surrogates", "\xee\x80\x80", 3, 0xE000},
      {"line separator", "\xe2\x80\xa8", 3, 0x2028},
      {"last three-byte", "\xef\xbf\xbf", 3, 0xFFFF},
      {"three-byte cut short", "\xe2\x82", 0, 0},
      {"three-byte bad second", "\xe2(\xa1", 0, 0},
      {"three-byte bad third", "\xe2\x82(", 0, 0},
      {"four-byte overlong", "\xf0\x8f\xbf\xbf", 0, 0},
      {"first four-byte", "\xf0\x90\x80\x80", 4, 0x10000},
      {"emoji", "\xf0\x9f\x9a\x80", 4, 0x1F680},
      {"last code point", "\xf4\x8f\xbf\xbf", 4, 0x10FFFF},
      {"above U+10FFFF", "\xf4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xf5\x80\x80\x80", 0, 0},
      {"FF", "\xff", 0, 0},
      {"four-byte cut short", "\xf0\x9f\x9a", 0, 0},
      {"four-byte bad third", "\xf0\x9f(\x80", 0, 0},
      {"four-byte bad fourth", "\xf0\x9f\x9a(", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequenceLength(c.bytes), c.length) << c.name;
    const auto d = decode(c.bytes);
    ASSERT_EQ(d.has_value(), c.length != 0) << c.name;
    // A row of length 0 has no code point, so its cp is only a filler and must not be compared or
    // encoded.
    if (!d) continue;
    EXPECT_EQ(d->length, c.length) << c.name;
    EXPECT_EQ(d->value, c.cp) << c.name;
    std::string encoded;
    append(encoded, c.cp);
    // Rows such as "a\xff" carry bytes after the sequence, so only the first c.length bytes can
    // match.
    EXPECT_EQ(encoded, c.bytes.substr(0, c.length)) << c.name;
  }
}

// Well-formed means: the bits read back as a scalar value whose encoding is
// exactly these bytes. Checked against every lead and second byte, and every
// third and fourth byte around the continuation range.
std::size_t referenceLength(std::string_view s) {
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
    static constexpr std::uint8_t kLeadMask[] = {0, 0x80, 0xE0, 0xF0, 0xF8};
    static constexpr std::uint8_t kLeadBits[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
    // The lead patterns exclude one another. A continuation byte or a lead from F8 up matches none
    // and falls through to 0, as does a sequence longer than s.
    if ((b(0) & kLeadMask[len]) != kLeadBits[len]) continue;
    // The inverted mask keeps the payload bits of the lead. For C3 A9 it is 1F, giving 3, and the
    // loop then makes (3 << 6) | 0x29 = 0xE9.
    char32_t cp = b(0) & static_cast<std::uint8_t>(~kLeadMask[len]);
    bool ok = true;
    for (std::size_t i = 1; i < len; ++i) {
      ok = ok && (b(i) & 0xC0) == 0x80;
      cp = (cp << 6) | (b(i) & 0x3F);
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    std::string encoded;
    append(encoded, cp);
    // Overlong forms fail here: C0 80 reads back as 0, which append writes as one byte, not two.
    return encoded == s.substr(0, len) ? len : 0;
  }
  return 0;
}

TEST(Utf8, AgreesWithReference) {
  const std::uint8_t tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  for (int b0 = 0; b0 < 256; ++b0) {
    for (int b1 = 0; b1 < 256; ++b1) {
      for (const std::uint8_t b2 : tails) {
        for (const std::uint8_t b3 : tails) {
          const char bytes[] = {static_cast<char>(b0), static_cast<char>(b1), static_cast<char>(b2),
                                static_cast<char>(b3)};
          for (std::size_t n = 1; n <= 4; ++n) {
            const std::string_view s(bytes, n);
            // The unary plus prints the tail bytes as numbers instead of characters.
            ASSERT_EQ(sequenceLength(s), referenceLength(s)) << b0 << ' ' << b1 << ' ' << +b2 << ' ' << +b3;
          }
        }
      }
    }
  }
}

TEST(Utf8, EveryScalarValueRoundTrips) {
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    // Jumps over the surrogates D800 to DFFF, which are not scalar values and have no encoding.
    if (cp == 0xD800) cp = 0xE000;
    std::string encoded;
    append(encoded, cp);
    const auto d = decode(encoded);
    ASSERT_TRUE(d.has_value()) << std::uint32_t{cp};
    ASSERT_EQ(d->value, cp);
    ASSERT_EQ(d->length, encoded.size()) << std::uint32_t{cp};
  }
}

}  // namespace
}  // namespace orvik::utf8
