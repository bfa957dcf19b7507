// The parts of a request target the MCP endpoints look at.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvik::mcp {

struct RequestTarget {
  std::string path;       // percent-decoded; the query takes no part
  std::string sessionId;  // first "sessionId" query value (exact name), empty when none
};

// Parses an origin-form ("/sse?x=1") or absolute-form target; nullopt when it
// is neither (a malformed request).
std::optional<RequestTarget> parseTarget(std::string_view target);

}  // namespace orvik::mcp
