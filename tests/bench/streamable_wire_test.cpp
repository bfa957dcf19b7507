/*
 * Pins the exact text of MCP requests over HTTP and the reading of their replies by comparing
 * plain strings. Requests are compared whole, so header order, line endings and body framing all
 * count. For replies, one test picks the JSON message out of a plain or event-stream body, and
 * another reads the id and failure flag from such JSON. The tests share one constant and can run
 * in any order.
 */
#include "load/streamable_wire.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "load/jsonrpc.hpp"

namespace orvik::load {
namespace {

// Serves as the params of both tools/call cases, so the difference between their expected bodies
// comes from the form alone. At the per-request revision, _meta must land inside this object,
// before its closing brace.
constexpr std::string_view kCall = R"({"name":"orvik_power","arguments":{"operation":"query-led-status"}})";

TEST(StreamableWireTest, RequestsCarryTheHeadersAndMetaOfTheirForm) {
  // The last field and the revision act separately. With an empty session id, false leaves out the
  // version header (initialize) while true sends it (ping). Mcp-Method and _meta are expected for
  // 2026-07-28 but not for 2025-11-25, even when the field is true.
  const StreamableForm withSession{"127.0.0.1:3000", "/mcp", "2025-11-25", false};
  const StreamableForm perRequest{"127.0.0.1:3000", "/mcp", "2026-07-28", true};
  const StreamableForm sessionless{"127.0.0.1:3001", "/mcp-stateless", "2025-11-25", true};
  struct Case {
    std::string name;
    std::string sent;
    std::string expected;
  };
  // An id of -1 drops the id member, which makes the message a notification. Empty params drop the
  // params member unless _meta has to be carried. For ping, 23 characters up to the id, 16 for the
  // method and 1 brace give the length 40.
  const std::vector<Case> cases = {
      {"initialize: no session yet, no version header",
       postRequest(withSession, "", 1, "initialize", R"({"protocolVersion":"2025-11-25"})"),
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nContent-Length: 88\r\n\r\n"
       R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})"},
      {"notification in a session", postRequest(withSession, "0f3c", -1, "notifications/initialized", ""),
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nMcp-Session-Id: 0f3c\r\nMCP-Protocol-Version: 2025-11-25\r\n"
       "Content-Length: 54\r\n\r\n"
       R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
      {"tools/call in a session: no method headers, no _meta",
       postRequest(withSession, "0f3c", 7, "tools/call", kCall, "orvik_power"),
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nMcp-Session-Id: 0f3c\r\nMCP-Protocol-Version: 2025-11-25\r\n"
       "Content-Length: 123\r\n\r\n"
       R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"query-led-status"}}})"},
      {"tools/list at the per-request revision: params hold only _meta",
       postRequest(perRequest, "", 2, "tools/list", ""),
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/list\r\n"
       "Content-Length: 170\r\n\r\n"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"},
      {"tools/call at the per-request revision: Mcp-Name, _meta after the arguments",
       postRequest(perRequest, "", 3, "tools/call", kCall, "orvik_power"),
       "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\n"
       "Mcp-Name: orvik_power\r\nContent-Length: 236\r\n\r\n"
       R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"query-led-status"},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})"},
      {"stateless at a session revision: only the version header", postRequest(sessionless, "", 4, "ping", ""),
       "POST /mcp-stateless HTTP/1.1\r\nHost: 127.0.0.1:3001\r\nContent-Type: application/json\r\n"
       "Accept: application/json, text/event-stream\r\nMCP-Protocol-Version: 2025-11-25\r\nContent-Length: 40\r\n\r\n"
       R"({"jsonrpc":"2.0","id":4,"method":"ping"})"},
      {"DELETE ends the session", deleteRequest(withSession, "0f3c"),
       "DELETE /mcp HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nMcp-Session-Id: 0f3c\r\nMCP-Protocol-Version: "
       "2025-11-25\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sent, c.expected) << c.name;
    // The Content-Length written is the body's.
    const auto bodyAt = c.sent.find("\r\n\r\n") + 4;
    // The DELETE request has no body and no Content-Length, so find gives npos and the length
    // check is skipped.
    const auto lengthAt = c.sent.find("Content-Length: ");
    if (lengthAt != std::string::npos) {
      // The label with its space is 16 characters long, and stoul stops at the carriage return
      // after the digits.
      EXPECT_EQ(std::stoul(c.sent.substr(lengthAt + 16)), c.sent.size() - bodyAt) << c.name;
    }
  }
}

TEST(StreamableWireTest, TheMessageIsTheJsonBodyOrTheFirstMessageEvent) {
  struct Case {
    std::string contentType;
    std::string body;
    std::string expected;
  };
  // In the third case the comment block yields no message, the CRLF blank line ends the event, and
  // the later data: {} is ignored. The charset parameter must not stop the type from counting as
  // an event stream.
  const std::vector<Case> cases = {
      {"application/json", R"({"jsonrpc":"2.0","id":1,"result":{}})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {"text/event-stream", "event: message\ndata: {\"id\":2}\n\n", R"({"id":2})"},
      {"text/event-stream; charset=utf-8", ": primed\n\nid: 9\nevent: message\r\ndata: {\"id\":3}\r\n\r\ndata: {}\n\n",
       R"({"id":3})"},
      {"text/event-stream", "event: message\ndata: {\"id\":4}", ""},  // the event never ended
  };
  for (const auto& c : cases) {
    std::string scratch;
    EXPECT_EQ(responseMessage(c.contentType, c.body, scratch), c.expected) << c.contentType << " " << c.body;
  }
}

TEST(JsonRpcTest, ResponsesGiveTheirIdAndWhetherTheyFailed) {
  struct Case {
    std::string json;
    long long id;
    bool error;
  };
  // The flag reports a JSON-RPC error, not a failed tool: isError inside a result still gives
  // false. A null id and empty input both give -1.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":12,"result":{"content":[{"type":"text","text":"led staus:on"}],"isError":true}})", 12,
       false},
      {R"({"result":{},"jsonrpc":"2.0","id": 3})", 3, false},
      {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32020,"message":"Mcp-Method does not match"}})", -1, true},
      {"", -1, false},
  };
  for (const auto& c : cases) {
    const ResponseFacts f = readResponse(c.json);
    EXPECT_EQ(f.id, c.id) << c.json;
    EXPECT_EQ(f.error, c.error) << c.json;
  }
}

TEST(JsonRpcTest, RequestsAndNotificationsAreFramedAsJsonRpc) {
  EXPECT_EQ(requestBody(5, "tools/list", ""), R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
  // Params are framed as given, so "{}" stays as an empty object where an empty string would drop
  // the member.
  EXPECT_EQ(requestBody(-1, "notifications/initialized", "{}"),
            R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{}})");
}

TEST(StreamableWireTest, SessionRevisionsAreTheThreeThatNegotiateOne) {
  for (std::string_view v : {"2025-03-26", "2025-06-18", "2025-11-25"}) EXPECT_TRUE(isSessionRevision(v)) << v;
  // The match is exact: a single trailing space is enough to refuse a revision.
  for (std::string_view v : {"2024-11-05", "2026-07-28", "", "2025-11-25 "}) EXPECT_FALSE(isSessionRevision(v)) << v;
}

}  // namespace
}  // namespace orvik::load
