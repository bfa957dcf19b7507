/*
 * Builds event stream frames as plain strings, without escaping the text they wrap.
 */
#include "mcp/transport/event_frame.hpp"

namespace orvik::mcp {

std::string endpointEvent(std::string_view url) {
  std::string out = "event: endpoint\ndata: ";
  out.append(url).append("\r\n\r\n");
  return out;
}

std::string messageEvent(std::string_view json) {
  std::string out;
  // The framing adds 23 bytes, 21 before the JSON and 2 after, so one allocation suffices.
  out.reserve(json.size() + 24);
  appendMessageEvent(out, json);
  return out;
}

void appendMessageEvent(std::string& out, std::string_view json) {
  out.append("event: message\ndata: ").append(json).append("\n\n");
}

}  // namespace orvik::mcp
