// Standard base64 (RFC 4648 alphabet, "=" padding) decoding for list cursors.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::mcp {

// Fails with "illegal base64 data at input byte N", N being the index of the
// first byte that cannot continue a valid encoding, or the input's length when
// the input ends inside a four-character group.
Result<std::string> decodeBase64(std::string_view text);

}  // namespace orvik::mcp
