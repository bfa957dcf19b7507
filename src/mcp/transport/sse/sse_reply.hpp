// The message endpoint's own replies: its JSON-RPC faults before dispatch
// and the POST's 202.
#pragma once

#include <optional>
#include <string>

#include "mcp/http/http_reply.hpp"

namespace orvik::mcp {

// The message endpoint's faults before dispatch, each a 400 with a JSON-RPC
// error document whose id is null.
enum class TransportError {
  MethodNotAllowed,  // -32600 "Method not allowed"
  MissingSessionId,  // -32602 "Missing sessionId"
  InvalidSessionId,  // -32602 "Invalid session ID"
  ParseError,        // -32700 "Parse error"
};

// 400 with "Content-Type: application/json" and
// {"jsonrpc":"2.0","id":null,"error":{"code":...,"message":"..."}} plus a line feed.
HttpResponse transportErrorReply(TransportError error, ReplyShape shape);

// 202: with a response, "Content-Type: application/json" and the JSON plus a
// line feed; without one (a notification), an empty body.
HttpResponse acceptedReply(const std::optional<std::string>& json, ReplyShape shape);

}  // namespace orvik::mcp
