// libFuzzer entry point for the request-target parser. Any bytes are a
// request target. Where the whole target is a well-formed URL (origin form or
// absolute form), Boost.URL's own reading is the reference: the parser must
// accept it, with the same decoded path and, as session id, the value of the
// first query parameter named "sessionId" ("+" read as a space).
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mcp/http/http_target.hpp"

namespace {

using orvik::fuzz::check;

void checkAgainst(const boost::urls::url_view& u, const std::optional<orvik::mcp::RequestTarget>& got,
                  std::string_view target) {
  check(got.has_value(), "a well-formed target was refused", target);
  check(got->path == u.path(), "decoded path differs from Boost.URL's", target);
  std::string sessionId;
  for (const auto& param : u.params()) {
    if (param.key != "sessionId") continue;
    sessionId = param.value;
    break;
  }
  check(got->sessionId == sessionId, "session id differs from Boost.URL's first sessionId parameter", target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target = orvik::fuzz::asText(data, size);
  const auto got = orvik::mcp::parseTarget(target);
  if (auto u = boost::urls::parse_origin_form(target)) {
    checkAgainst(*u, got, target);
  } else if (auto a = boost::urls::parse_absolute_uri(target)) {
    checkAgainst(*a, got, target);
  }
  return 0;
}
