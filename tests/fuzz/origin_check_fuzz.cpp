// libFuzzer entry point for the Origin check. The input is the Origin header,
// a line feed, and the Host header (empty when there is no line feed).
// Invariants:
// - a refusal always carries a reason; the opaque origin "null" is refused;
// - the decision does not depend on ASCII letter case (schemes and host names
//   are case-insensitive, escapes are decoded before comparing);
// - an origin allowed for a Host other than by being loopback (loopback ones
//   are allowed even for an empty Host) is one whose host and port equal the
//   Host's: then "http://<Host>" is allowed for that Host as well.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mcp/http/origin_check.hpp"

namespace {

using orvik::fuzz::check;
using orvik::mcp::refuseOrigin;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

bool allowed(std::string_view origin, std::string_view host) {
  const auto refusal = refuseOrigin(origin, host);
  if (refusal) check(!refusal->empty(), "a refusal without a reason");
  return !refusal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvik::fuzz::asText(data, size);
  const std::size_t split = input.find('\n');
  const std::string_view origin = input.substr(0, split);
  const std::string_view host = split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string both = std::string(origin) + " / " + std::string(host);

  const bool decision = allowed(origin, host);
  if (origin == "null") check(!decision, "the opaque origin was allowed");
  check(allowed(lowerAscii(origin), lowerAscii(host)) == decision, "the decision depends on letter case", both);
  if (decision && !allowed(origin, "")) {
    check(allowed("http://" + std::string(host), host), "an origin equal to the Host is refused", both);
  }
  return 0;
}
