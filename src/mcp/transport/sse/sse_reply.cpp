/*
 * Builds the message endpoint's replies as values and sends nothing itself. A fault's code and
 * text come from one switch, and the 202's body depends on whether there is JSON. Both kinds pass
 * through finishReply once their body is in place.
 */
#include "mcp/transport/sse/sse_reply.hpp"

#include <boost/beast/http/field.hpp>
#include <string_view>

#include "mcp/model/jsonrpc.hpp"

namespace orvik::mcp {
namespace {

namespace http = boost::beast::http;

struct TransportErrorText {
  int code;
  std::string_view message;
};

TransportErrorText textOf(TransportError e) {
  switch (e) {
    case TransportError::MethodNotAllowed:
      return {rpc::kInvalidRequest, "Method not allowed"};
    case TransportError::MissingSessionId:
      return {rpc::kInvalidParams, "Missing sessionId"};
    case TransportError::InvalidSessionId:
      return {rpc::kInvalidParams, "Invalid session ID"};
    case TransportError::ParseError:
      return {rpc::kParseError, "Parse error"};
  }
  // The switch has no default, so a compiler can warn about an enumerator without a case; only a
  // value outside the enum gets here.
  return {rpc::kInternalError, "Internal error"};
}

}  // namespace

HttpResponse transportErrorReply(TransportError error, ReplyShape shape) {
  auto [code, message] = textOf(error);
  HttpResponse res{http::status::bad_request, shape.version};
  res.set(http::field::content_type, "application/json");
  // The messages are fixed ASCII texts: nothing to escape.
  res.body() = R"({"jsonrpc":"2.0","id":null,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
               std::string(message) + "\"}}\n";
  finishReply(res, shape);
  return res;
}

HttpResponse acceptedReply(const std::optional<std::string>& json, ReplyShape shape) {
  HttpResponse res{http::status::accepted, shape.version};
  if (json) {
    res.set(http::field::content_type, "application/json");
    // The extra byte is for the line feed, so appending both needs at most one allocation.
    res.body().reserve(json->size() + 1);
    res.body().append(*json).push_back('\n');
  }
  finishReply(res, shape);
  return res;
}

}  // namespace orvik::mcp
