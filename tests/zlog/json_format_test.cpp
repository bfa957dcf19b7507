/*
 * Checks the building blocks of the JSON record format: string escaping, writing a time and
 * reading one back. Each test is a table of inputs with exact results. Writing depends on the
 * process's time zone and so runs under several, while parsing takes the offset from the text and
 * yields whole seconds since the Unix epoch, or nothing if the text does not fit.
 */
#include "zlog/json_format.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using testing::ScopedTimeZone;
using testing::utc;

TEST(JsonFormat, StringEscaping) {
  struct Case {
    std::string input, expected;
  };
  // The NUL case gives its length of 5 because construction from a plain literal would stop at the
  // NUL and lose the "x".
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1b\x1f", R"("\u0001\u001b\u001f")"},
      {"del\x7f", R"("del\u007f")"},
      {"/<>&~", R"("/<>&~")"},  // no HTML escaping
      {"café 日本 🚀", "\"café 日本 🚀\""},
      {"\xff", R"("\ufffd")"},
      {"a\x80z", R"("a\ufffdz")"},
      {"\xe6\x97", R"("\ufffd\ufffd")"},                      // truncated sequence: one per byte
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                      // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},                   // a real U+FFFD stays
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.input);
    EXPECT_EQ(out, c.expected) << "input: " << c.input;
  }
}

TEST(JsonFormat, TimeInLocalZone) {
  struct Case {
    std::string zone, expected;
  };
  // POSIX zone strings count offsets west of UTC as positive, so "<+0530>-5:30" lies east and
  // moves 02:40 to 08:10, while "<-05>5" goes back into the previous day.
  const Case cases[] = {
      {"UTC0", "2025-04-20T02:40:37Z"},
      {"<+0530>-5:30", "2025-04-20T08:10:37+05:30"},
      {"<-05>5", "2025-04-19T21:40:37-05:00"},
  };
  for (const auto& c : cases) {
    ScopedTimeZone tz(c.zone);
    // Fractions of a second are cut, never rounded up.
    EXPECT_EQ(formatRfc3339Local(utc(2025, 4, 20, 2, 40, 37, 999)), c.expected) << c.zone;
  }
}

TEST(JsonFormat, ParseRfc3339) {
  const std::int64_t base = 1745116837;  // 2025-04-20T02:40:37Z
  struct Case {
    std::string text;
    std::optional<std::int64_t> expected;
  };
  // Offsets are subtracted: 21:40:37-05:00 on the 19th is 02:40:37Z on the 20th. 29 February
  // passes in 2024 only, being a leap year.
  const Case cases[] = {
      {"2025-04-20T02:40:37Z", base},
      {"2025-04-20T02:40:37.5Z", base},
      {"2025-04-20T04:40:37+02:00", base},
      {"2025-04-19T21:40:37-05:00", base},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-04-20 02:40:37Z", std::nullopt},
      {"2025-04-20T02:40:37", std::nullopt},
      {"2025-04-20T24:00:00Z", std::nullopt},
      {"2025-04-20T02:40:37Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseRfc3339(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace orvik::zlog
