/*
 * Joins path and session id into a relative URL; neither is percent-encoded here.
 */
#include "mcp/transport/sse/sse_message.hpp"

namespace orvik::mcp {

std::string messageUrl(std::string_view messagePath, std::string_view sessionId) {
  std::string out(messagePath);
  out.append("?sessionId=").append(sessionId);
  return out;
}

}  // namespace orvik::mcp
