// ASCII letter case, for protocol text (header values, host names, schemes,
// member names). Other bytes are left as they are, whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace orvik::ascii {

constexpr char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

}  // namespace orvik::ascii
