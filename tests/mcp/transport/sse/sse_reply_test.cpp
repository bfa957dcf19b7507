/*
 * Pins the HTTP reply built for each of four transport errors, without a server or a socket: the
 * status, the exact JSON-RPC body and the content type.
 */
#include "mcp/transport/sse/sse_reply.hpp"

#include <gtest/gtest.h>

namespace orvik::mcp {
namespace {

TEST(HttpReplyTest, TransportErrorsCarryTheirCodeAndText) {
  struct Case {
    TransportError error;
    const char* body;
  };
  const Case cases[] = {
      {TransportError::MethodNotAllowed,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Method not allowed"}})"
       "\n"},
      {TransportError::MissingSessionId,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Missing sessionId"}})"
       "\n"},
      {TransportError::InvalidSessionId,
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32602,"message":"Invalid session ID"}})"
       "\n"},
      {TransportError::ParseError, R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"
                                   "\n"},
  };
  for (const auto& c : cases) {
    HttpResponse res = transportErrorReply(c.error, {});
    EXPECT_EQ(res.result_int(), 400);
    // Compared byte for byte, so the member order, the null id and the newline after the object
    // are fixed too. The error code travels in the body only; the status is 400 for all four.
    EXPECT_EQ(res.body(), c.body);
    EXPECT_EQ(res[boost::beast::http::field::content_type], "application/json");
  }
}

}  // namespace
}  // namespace orvik::mcp
