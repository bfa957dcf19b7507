/*
 * Builds JSON-RPC messages by plain concatenation and reads replies by substring search, without a
 * JSON parser: `params` is pasted in unchanged.
 */
#include "load/jsonrpc.hpp"

#include <charconv>

namespace orvik::load {

std::string requestBody(long long id, std::string_view method, std::string_view params) {
  std::string body = "{\"jsonrpc\":\"2.0\"";
  if (id >= 0) body += ",\"id\":" + std::to_string(id);
  body += ",\"method\":\"";
  body += method;
  body += '"';
  if (!params.empty()) {
    body += ",\"params\":";
    body += params;
  }
  body += '}';
  return body;
}

ResponseFacts readResponse(std::string_view json) {
  ResponseFacts f;
  auto at = json.find("\"id\":");
  if (at != std::string_view::npos) {
    const char* p = json.data() + at + 5;
    while (p < json.data() + json.size() && *p == ' ') ++p;
    // from_chars leaves f.id alone when no number follows, so `"id":null` keeps the default -1.
    std::from_chars(p, json.data() + json.size(), f.id);
  }
  f.error = json.find("\"error\":") != std::string_view::npos;
  return f;
}

}  // namespace orvik::load
