// Reads the access token from the file the operator names, refusing a file
// that others than the service's user could read or change.
#pragma once

#include <sys/types.h>

#include <string>

#include "base/error.hpp"
#include "mcp/http/access_token.hpp"

namespace orvik::settings {

// The largest token file taken, in bytes.
inline constexpr std::size_t kTokenFileLimit = 4096;

// The token is the file's content with one trailing newline removed. Refused,
// with an error naming the path and what is wrong (never the content): a
// file that cannot be opened or read, is not a regular file, is not owned by
// `owner`, has any group or other permission bit, is empty, is larger than
// kTokenFileLimit, or holds anything but a token that a client can send in a
// header (RFC 6750 b64token: letters, digits, "-._~+/", then "=" padding).
Result<mcp::AccessToken> readTokenFile(const std::string& path, uid_t owner);

}  // namespace orvik::settings
