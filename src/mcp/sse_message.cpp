/*
 * Stateless text helpers: some frame a payload as a server-sent event or build the URL that
 * carries a session id, and one cuts the first JSON value out of a request body.
 */
#include "mcp/sse_message.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp/json_reader.hpp"

namespace orvik::mcp {
namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string endpointEvent(std::string_view url) {
  std::string out = "event: endpoint\ndata: ";
  out.append(url).append("\r\n\r\n");
  return out;
}

std::string messageEvent(std::string_view json) {
  std::string out;
  // The framing adds 23 bytes, 21 before the JSON and 2 after it, so 24 spare bytes cover it
  // without growing the string again.
  out.reserve(json.size() + 24);
  out.append("event: message\ndata: ").append(json).append("\n\n");
  return out;
}

std::string messageUrl(std::string_view messagePath, std::string_view sessionId) {
  std::string out(messagePath);
  out.append("?sessionId=").append(sessionId);
  return out;
}

std::string newSessionId() {
  // Draws from getrandom(); sets the version and variant bits.
  boost::uuids::random_generator gen;
  return boost::uuids::to_string(gen());
}

std::optional<std::string_view> firstJsonValue(std::string_view body) {
  auto first = parseFirstJsonValue(body);
  if (!first.root) return std::nullopt;
  // The result points into `body`, so it is valid only as long as that storage.
  std::string_view value = body.substr(0, first.used);
  while (!value.empty() && isJsonSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && isJsonSpace(value.back())) value.remove_suffix(1);
  return value;
}

}  // namespace orvik::mcp
