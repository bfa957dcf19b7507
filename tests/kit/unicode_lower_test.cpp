#include "kit/unicode_lower.hpp"

#include <gtest/gtest.h>

namespace orvik::kit {
namespace {

TEST(ToLowerSimple, MapsEachCharacterOneToOne) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"REBOOT", "reboot"},
      {"Led-On", "led-on"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"ΣΑΣ", "σασ"},                            // no final-sigma rule: that is not a simple mapping
      {"\xC4\xB0", "i"},                         // U+0130 maps to plain i, not i + combining dot
      {"\xE2\x84\xAA", "k"},                     // KELVIN SIGN
      {"\xC7\x85", "\xC7\x86"},                  // title-case Dž to dž
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // DESERET CAPITAL LONG I, outside the BMP
      {"ß", "ß"},
      {"电源", "电源"},
      {" reboot ", " reboot "},
      {"A\xFF\xC0\x80Z", "a\xFF\xC0\x80z"},  // invalid bytes are kept as they are
      {"\xE2\x84", "\xE2\x84"},              // truncated sequence
  };
  for (const auto& c : cases) EXPECT_EQ(toLowerSimple(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace orvik::kit
