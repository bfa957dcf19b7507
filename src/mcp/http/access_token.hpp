// The bearer token that every request must present when the service is set
// up with one, and the reply a request without it gets (RFC 6750).
#pragma once

#include <string>
#include <string_view>

namespace orvik::mcp {

// Holds the secret. Nothing here prints, logs or formats it; keep it so.
class AccessToken {
 public:
  // `token` must not be empty.
  explicit AccessToken(std::string token);

  // Whether an Authorization header value presents this token: exactly
  // "Bearer " followed by the token, the scheme in any letter case, one space.
  // The comparison takes time that depends on the value's length alone,
  // never on where it differs from the token or on the token's length.
  bool allows(std::string_view authorizationHeaderValue) const;

 private:
  std::string token_;
};

// What a request refused for want of a valid token is answered with.
struct UnauthorizedReply {
  unsigned status = 401;
  std::string wwwAuthenticate;  // the WWW-Authenticate header's value
  std::string contentType = "text/plain; charset=utf-8";
  std::string body;
};

// The reply to a request whose Authorization header value (empty when the
// request has none) did not pass AccessToken::allows. A Bearer credential
// that was presented but is wrong is named invalid_token; anything else is
// answered as a missing token, without an error code (RFC 6750, 3.1). Both
// describe the static token expected, so that an OAuth-capable client stops
// there rather than looking for an authorization server.
UnauthorizedReply unauthorizedReply(std::string_view authorizationHeaderValue);

}  // namespace orvik::mcp
