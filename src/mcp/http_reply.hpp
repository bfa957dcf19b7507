// The fixed replies of the MCP endpoints: plain-text errors, the message
// endpoint's JSON-RPC transport errors and the POST's 202.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::mcp {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// What a reply is shaped for: the request's HTTP version and whether the
// connection stays open afterwards ("Connection: close" otherwise).
struct ReplyShape {
  unsigned version = 11;
  bool keepAlive = true;
};

// The message endpoint's faults before dispatch, each a 400 with a JSON-RPC
// error document whose id is null.
enum class TransportError {
  MethodNotAllowed,  // -32600 "Method not allowed"
  MissingSessionId,  // -32602 "Missing sessionId"
  InvalidSessionId,  // -32602 "Invalid session ID"
  ParseError,        // -32700 "Parse error"
};

// Sets what every reply ends with, in this order: "Date", "Content-Length"
// (from the body) and, when the connection closes, "Connection: close".
void finishReply(HttpResponse& res, ReplyShape shape);

// `status` with "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff" and `text` plus a line feed as body.
HttpResponse plainTextReply(boost::beast::http::status status, std::string_view text, ReplyShape shape);

// 400 with "Content-Type: application/json" and
// {"jsonrpc":"2.0","id":null,"error":{"code":...,"message":"..."}} plus a line feed.
HttpResponse transportErrorReply(TransportError error, ReplyShape shape);

// 202: with a response, "Content-Type: application/json" and the JSON plus a
// line feed; without one (a notification), an empty body.
HttpResponse acceptedReply(const std::optional<std::string>& json, ReplyShape shape);

// The IMF-fixdate form of the "Date" header, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::chrono::system_clock::time_point t);

}  // namespace orvik::mcp
