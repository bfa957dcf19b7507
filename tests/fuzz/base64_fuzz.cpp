// libFuzzer entry point for base64 decoding. The input is decoded as text and
// compared with a plain reference decoder written from the alphabet and the
// padding rule (same bytes, or the same error position); the input is also
// taken as bytes, encoded by a reference encoder, and must decode to itself.
// A canonical encoding (unused low bits zero) must re-encode to the input.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mcp/model/base64.hpp"

namespace {

using orvik::fuzz::check;

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string encode(std::string_view bytes) {
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8) |
                       unsigned(std::uint8_t(bytes[i + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = unsigned(std::uint8_t(bytes[i])) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned(std::uint8_t(bytes[i])) << 16) | (unsigned(std::uint8_t(bytes[i + 1])) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

struct Decoded {
  std::string bytes;
  std::optional<std::size_t> errorAt;
  bool canonical = true;  // the bits left over after the last byte are zero
};

// Reads character by character: alphabet characters until padding, "=" only
// in the third or fourth place of a group, nothing after a padded group, and
// a whole number of groups.
Decoded referenceDecode(std::string_view text) {
  Decoded d;
  unsigned bits = 0;
  int bitCount = 0;
  bool padded = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t place = i % 4;
    if (text[i] == '=') {
      if (place < 2) {
        d.errorAt = i;
        return d;
      }
      padded = true;
      continue;
    }
    const std::size_t v = kAlphabet.find(text[i]);
    if (padded || v == std::string_view::npos) {
      d.errorAt = i;
      return d;
    }
    bits = (bits << 6) | unsigned(v);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      d.bytes += static_cast<char>((bits >> bitCount) & 0xFF);
    }
    bits &= (1u << bitCount) - 1;
  }
  if (text.size() % 4 != 0) {
    d.errorAt = text.size();
    return d;
  }
  d.canonical = bits == 0;
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvik::fuzz::asText(data, size);

  const auto got = orvik::mcp::decodeBase64(input);
  const Decoded want = referenceDecode(input);
  if (want.errorAt) {
    check(!got.ok(), "accepted what the reference refuses", input);
    check(got.error().message() == "illegal base64 data at input byte " + std::to_string(*want.errorAt),
          "error position differs from the reference", got.error().message());
  } else {
    check(got.ok(), "refused what the reference accepts", got.ok() ? std::string_view() : got.error().message());
    check(*got == want.bytes, "decoded bytes differ from the reference", input);
    if (want.canonical) check(encode(*got) == input, "a canonical encoding does not re-encode to itself", input);
  }

  const std::string encoded = encode(input);
  const auto back = orvik::mcp::decodeBase64(encoded);
  check(back.ok() && *back == input, "encoded bytes do not decode to themselves", encoded);
  return 0;
}
