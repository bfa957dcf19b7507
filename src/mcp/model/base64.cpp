/*
 * Decodes base64 four characters at a time, each group giving three bytes, or fewer when padded.
 * The first character that breaks the encoding ends the decoding with its index, and nothing
 * decoded so far is returned.
 */
#include "mcp/model/base64.hpp"

namespace orvik::mcp {

namespace {

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

Error illegalAt(std::size_t position) { return Error("illegal base64 data at input byte " + std::to_string(position)); }

}  // namespace

Result<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t group = 0; group < text.size(); group += 4) {
    int values[4] = {0, 0, 0, 0};
    std::size_t padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t at = group + k;
      if (at >= text.size()) return illegalAt(text.size());
      const char c = text[at];
      // "=" may fill only the last one or two places of the final group.
      if (c == '=') {
        if (k < 2) return illegalAt(at);
        ++padding;
        continue;
      }
      // Once a "=" is seen, only another may follow in the group: "TW=E" fails at byte 3.
      if (padding > 0) return illegalAt(at);
      const int v = sextet(c);
      if (v < 0) return illegalAt(at);
      values[k] = v;
    }
    // "TWE=" gives the values 19, 22, 4 and 0; with one padding place the first two bytes are
    // written, "Ma".
    const unsigned bits =
        (unsigned(values[0]) << 18) | (unsigned(values[1]) << 12) | (unsigned(values[2]) << 6) | unsigned(values[3]);
    out += static_cast<char>((bits >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((bits >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(bits & 0xFF);
    // A padded group must be the last: "TQ==TQ==" fails at byte 4.
    if (padding > 0 && group + 4 < text.size()) return illegalAt(group + 4);
  }
  return out;
}

}  // namespace orvik::mcp
