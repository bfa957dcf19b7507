// Encoded messages as readable hex, for the schema tests' byte tables.
#pragma once

#include <string>

namespace orvik::prototest {

// Two lower-case digits a byte, separated by spaces: "0a 01 00".
inline std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 0xf];
  }
  return out;
}

// The bytes that Hex() writes as `hex` (spaces are skipped; lower-case
// digits only).
inline std::string Unhex(const std::string& hex) {
  std::string out;
  int nibbles = 0;
  int acc = 0;
  for (char c : hex) {
    if (c == ' ') continue;
    acc = acc * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
    if (++nibbles == 2) {
      out += static_cast<char>(acc);
      nibbles = acc = 0;
    }
  }
  return out;
}

}  // namespace orvik::prototest
