#include "mcp/http/access_token.hpp"

#include <boost/beast/core/string.hpp>
#include <cassert>
#include <cstddef>
#include <utility>

namespace orvik::mcp {
namespace {

constexpr std::string_view kScheme = "Bearer";

// Whether the value starts with the Bearer scheme and one space; the
// credential follows. The scheme is public, so this may exit early.
bool hasBearerScheme(std::string_view value) {
  return value.size() > kScheme.size() && boost::beast::iequals(value.substr(0, kScheme.size()), kScheme) &&
         value[kScheme.size()] == ' ';
}

}  // namespace

AccessToken::AccessToken(std::string token) : token_(std::move(token)) { assert(!token_.empty()); }

bool AccessToken::allows(std::string_view authorizationHeaderValue) const {
  if (token_.empty() || !hasBearerScheme(authorizationHeaderValue)) return false;
  const std::string_view presented = authorizationHeaderValue.substr(kScheme.size() + 1);
  // Every byte of the presented credential is compared, against the token
  // repeated, and differences are only accumulated: the loop runs as long as
  // the credential whatever the token holds, and a length mismatch is folded
  // in at the end instead of returning before the loop.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < presented.size(); ++i) {
    difference |= static_cast<unsigned char>(presented[i] ^ token_[i % token_.size()]);
  }
  difference |= static_cast<unsigned char>(presented.size() != token_.size());
  return difference == 0;
}

// The descriptions tell a client that probes for OAuth that there is none to
// find: the token is configured on both ends by hand. Quoted-string safe (no
// quote, no backslash), as RFC 6750 asks of error_description.
UnauthorizedReply unauthorizedReply(std::string_view authorizationHeaderValue) {
  if (hasBearerScheme(authorizationHeaderValue)) {
    return {
        .wwwAuthenticate =
            R"(Bearer error="invalid_token", error_description="the static bearer token is not valid; this server offers no OAuth")",
        .body = "unauthorized: the access token is not valid\n"};
  }
  return {
      .wwwAuthenticate = R"(Bearer error_description="a static bearer token is required; this server offers no OAuth")",
      .body = "unauthorized: a valid access token is required\n"};
}

}  // namespace orvik::mcp
