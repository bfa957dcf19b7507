/*
 * Compares the two SSE event framings and the session URL byte for byte; the endpoint event ends
 * in CRLF pairs, the message event in plain LFs.
 */
#include "mcp/transport/event_frame.hpp"

#include <gtest/gtest.h>

#include "mcp/transport/sse/sse_message.hpp"

namespace orvik::mcp {
namespace {

TEST(SseMessageTest, FramesEvents) {
  EXPECT_EQ(endpointEvent("/message?sessionId=abc"), "event: endpoint\ndata: /message?sessionId=abc\r\n\r\n");
  EXPECT_EQ(messageEvent(R"({"jsonrpc":"2.0","id":1,"result":{}})"),
            "event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}\n\n");
  EXPECT_EQ(messageUrl("/message", "0b1e"), "/message?sessionId=0b1e");
}

}  // namespace
}  // namespace orvik::mcp
