// /mcp reads JSON-RPC strictly, byte by byte over the listener: batches are
// capped, repeated session headers refused, member names exact with
// duplicates refused, ids exact, notifications never answered; the SSE form
// answers the same messages as it always has.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/model/json_writer.hpp"
#include "mcp/transport/harness.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::streamable_strict_test {
namespace {

using namespace sse_test;

// Sends raw messages to /mcp and compares status line, headers and body with the exact reply
// expected. The fixture owns a server with an added echo tool; session or batchSession opens a
// session and returns its header lines, and mcp posts a body under them. Where the two endpoints
// differ, the same message also goes to the SSE form, so a table row holds both answers. The echo
// tool makes visible which of several competing members reached a tool.
constexpr std::string_view kBothForms = "Accept: application/json, text/event-stream\r\n";
// The bounds are 2^53 - 1 either way, the range in which a double holds each integer exactly.
const std::string kIdRule =
    "Invalid Request: id must be a string or an integer from -9007199254740991 to 9007199254740991";

// Adds the Accept line itself, so callers pass just the session lines, each ended by CRLF, or an
// empty string for none.
std::string mcpPost(std::string_view body, std::string_view headers) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(kBothForms) + std::string(headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string jsonReply(std::string_view status, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

// The whole reply to a post that holds nothing to answer: no body and no Content-Type.
constexpr std::string_view kAcceptedEmpty = "HTTP/1.1 202 Accepted\r\nDate: D\r\nContent-Length: 0\r\n\r\n";

// id is raw JSON, so a string id must bring its own quotes and null is written as null. message is
// not escaped and must hold no quote or backslash.
std::string rpcError(std::string_view id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + std::string(message) + "\"}}";
}

// The "echo" tool's answer: its arguments as it got them, as text.
std::string echoed(std::string_view id, std::string_view arguments) {
  // The arguments come back as JSON inside a JSON string, so their quotes need a backslash:
  // {"a":1} becomes {\"a\":1}. Nothing else is escaped, so arguments with backslashes or control
  // characters would not compare equal.
  std::string text;
  for (char c : arguments) {
    if (c == '"') text += '\\';
    text += c;
  }
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"result":{"content":[{"type":"text","text":")" + text +
         R"("}]}})";
}

class StreamableStrictTest : public ::testing::Test {
 protected:
  StreamableStrictTest() {
    // The tool writes back the arguments as the server parsed them, not the request's own text, so
    // a test sees which value won. It captures nothing, so the coroutine does not lean on the life
    // of this lambda.
    h_.protocol.registerTools({ToolEntry{ToolDefinition("echo"),
                                         [](const Context&, const ToolCall& call) -> boost::asio::awaitable<ToolReply> {
                                           JsonWriter w;
                                           w.value(call.arguments);
                                           co_return textReply(w.text());
                                         }}});
  }

  // The headers of a session under `revision`.
  std::string session(std::string_view revision) {
    const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" +
                             std::string(revision) + R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
    RawResponse r = exchange(h_.port(), mcpPost(init, ""));
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    // The id line comes first and the revision line second; batchSession and the test of repeated
    // headers cut the string on that order.
    return "Mcp-Session-Id: " + r.header("Mcp-Session-Id").value_or("") +
           "\r\nMCP-Protocol-Version: " + std::string(revision) + "\r\n";
  }
  // Without the revision header: 2025-03-26, the revision of batches.
  std::string batchSession() {
    const std::string headers = session("2025-03-26");
    // Cuts before the revision line. The search is case-sensitive, so "Mcp-Session-Id" in front
    // does not match.
    return headers.substr(0, headers.find("MCP-Protocol-Version"));
  }

  std::string mcp(std::string_view body, const std::string& headers) {
    RawResponse r = exchange(h_.port(), mcpPost(body, headers));
    return maskDate(r.head + r.body);
  }

  Harness h_;
};

std::string batchOf(const std::vector<std::string>& messages) {
  std::string batch = "[";
  // A size above 1 means something already follows the bracket, so the comma goes between messages
  // and not before the first.
  for (const auto& m : messages) batch += (batch.size() > 1 ? "," : "") + m;
  return batch + "]";
}

TEST_F(StreamableStrictTest, ABatchHoldsAtMostThirtyTwoMessages) {
  const std::string headers = batchSession();
  std::vector<std::string> pings;
  std::vector<std::string> pongs;
  // Makes one message more than the cap, with ids 0 to 32; the first 32 form the batch that must
  // pass.
  for (int i = 0; i < 33; ++i) {
    pings.push_back(ping(std::to_string(i)));
    pongs.push_back(pong(std::to_string(i)));
  }
  const std::vector<std::string> thirtyTwo(pings.begin(), pings.begin() + 32);
  // The largest allowed batch is answered in full and in the order sent.
  EXPECT_EQ(mcp(batchOf(thirtyTwo), headers),
            jsonReply("200 OK", batchOf(std::vector<std::string>(pongs.begin(), pongs.begin() + 32))));
  // One message too many refuses the batch as a whole: a single error with a null id, and no
  // answers for the 32 that would have fitted.
  EXPECT_EQ(
      mcp(batchOf(pings), headers),
      jsonReply("400 Bad Request",
                rpcError("null", -32600, "Invalid Request: a batch may hold at most 32 messages; this one holds 33")));

  // The largest batch a body may hold: 16,383 empty objects in 49,150 bytes.
  const std::string flood = batchOf(std::vector<std::string>(16383, "{}"));
  // 16,383 objects of 2 bytes, 16,382 commas and 2 brackets: 32,766 + 16,382 + 2 = 49,150.
  ASSERT_EQ(flood.size(), 49150u);
  RawResponse r = exchange(h_.port(), mcpPost(flood, headers));
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body,
            rpcError("null", -32600, "Invalid Request: a batch may hold at most 32 messages; this one holds 16383"));
  // The reply must not grow with the batch: one short error, not one for each of the 16,383
  // entries.
  EXPECT_LT(r.body.size(), 256u);
  // The cap comes before the session is looked at.
  EXPECT_EQ(exchange(h_.port(), mcpPost(flood, "")).status, 400);
}

TEST_F(StreamableStrictTest, NotificationsInABatchGetNoAnswerWhateverTheyHold) {
  const std::string headers = batchSession();
  // None of these has an id, which makes each a notification however malformed it is: empty, wrong
  // version, params of the wrong type, a repeated method, a method that is a number.
  const std::vector<std::string> notifications = {
      "{}",
      R"({"jsonrpc":"1.0","method":"notifications/x"})",
      R"({"jsonrpc":"2.0","method":"notifications/x","params":[]})",
      R"({"jsonrpc":"2.0","method":"a","method":"b"})",
      R"({"jsonrpc":"2.0","method":7})",
  };
  EXPECT_EQ(mcp(batchOf(notifications), headers), kAcceptedEmpty);
  std::vector<std::string> mixed = notifications;
  // Puts a ping in the middle, so the malformed entries on either side are shown not to stop it
  // from being served.
  mixed.insert(mixed.begin() + 2, ping("1"));
  // An id that is present but null is not a missing id: this message is no notification and gets
  // an error.
  mixed.push_back(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
  EXPECT_EQ(mcp(batchOf(mixed), headers),
            jsonReply("200 OK", "[" + pong("1") + "," + rpcError("null", -32600, kIdRule) + "]"));
}

TEST_F(StreamableStrictTest, RepeatedSessionHeadersAreRefusedSayingSo) {
  const std::string headers = session("2025-11-25");
  // The first header line with its CRLF; the 2 takes in those two characters.
  const std::string sid = headers.substr(0, headers.find("\r\n") + 2);
  const std::string several =
      jsonReply("400 Bad Request", rpcError("null", -32000, "Bad Request: several Mcp-Session-Id headers"));
  // Even the same id given twice is refused; the server does not compare the values to find out
  // whether they agree.
  EXPECT_EQ(mcp(ping("1"), headers + sid), several);
  EXPECT_EQ(mcp(ping("1"), headers + "Mcp-Session-Id: other\r\n"), several);
  EXPECT_EQ(mcp(batchOf({ping("1")}), sid + sid), several);
  // A DELETE has no JSON-RPC message, yet gets the same JSON error as a POST. Had it acted on
  // either header, the ping below would find the session ended.
  RawResponse del = exchange(h_.port(), "DELETE /mcp HTTP/1.1\r\nHost: x\r\n" + sid + sid + "\r\n");
  EXPECT_EQ(maskDate(del.head + del.body), several);
  // The session was left alone, and several revision headers keep their answer.
  EXPECT_EQ(mcp(ping("2"), headers), jsonReply("200 OK", pong("2")));
  EXPECT_EQ(
      mcp(ping("3"), headers + "MCP-Protocol-Version: 2025-11-25\r\n"),
      jsonReply("400 Bad Request", rpcError("null", -32020, "Header mismatch: several MCP-Protocol-Version headers")));
}

// Each message on /mcp and on the SSE form: /mcp takes names exactly and
// refuses the ones given twice; the SSE form lets the last match count.
TEST_F(StreamableStrictTest, MemberNamesMatchExactlyOnMcpOnly) {
  const std::string headers = session("2025-11-25");
  // The SSE form takes its messages for an open stream, so this one is kept for as long as the
  // table runs.
  Stream stream = openStream(h_.port());
  struct Case {
    std::string message;
    std::string mcp;  // the answer on /mcp (200)
    std::string sse;  // the answer on the SSE form (202)
  };
  // A params member without the object around it; the first case appends the closing brace.
  const std::string echo = R"("params":{"name":"echo","arguments":{"operation":"query-led-status"}})";
  // Each row pairs what /mcp says with what the SSE form does. In the first, "Method" is a
  // stranger to /mcp, which answers the ping, while the SSE form lets it replace "method" and runs
  // the tool. Repeats are refused at the top level, in params and inside arguments alike. With id
  // given as 7 and 8 there is no single id to answer to, so /mcp replies with null; the SSE form
  // uses 8.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","Method":"tools/call",)" + echo + "}", pong("2"),
       echoed("2", R"({"operation":"query-led-status"})")},
      {R"({"jsonrpc":"2.0","id":3,"method":"a","method":"b"})",
       rpcError("3", -32600, "Invalid Request: duplicate member 'method'"),
       rpcError("3", -32601, "Method b not found")},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"echo","arguments":{"operation":"query-led-status"},"Arguments":{"operation":"power-off"}}})",
       echoed("4", R"({"operation":"query-led-status"})"), echoed("4", R"({"operation":"power-off"})")},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"echo","arguments":{"operation":"query-led-status"},"arguments":{"operation":"power-off"}}})",
       rpcError("5", -32600, "unparseable tools/call request: params.arguments: duplicate member"),
       echoed("5", R"({"operation":"power-off"})")},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"echo","arguments":{"operation":"query-led-status","operation":"power-off"}}})",
       rpcError("6", -32600, "unparseable tools/call request: params.arguments: duplicate member 'operation'"),
       echoed("6", R"({"operation":"power-off"})")},
      {R"({"jsonrpc":"2.0","id":7,"id":8,"method":"ping"})",
       rpcError("null", -32600, "Invalid Request: duplicate member 'id'"), pong("8")},
      {R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"echo"},"params":{"name":"nope"}})",
       rpcError("9", -32600, "Invalid Request: duplicate member 'params'"),
       rpcError("9", -32602, "tool 'nope' not found: tool not found")},
  };
  for (const auto& c : cases) {
    // Refusals of a message's content come with status 200 here: the error is in the JSON-RPC
    // reply, not in the HTTP status.
    EXPECT_EQ(mcp(c.message, headers), jsonReply("200 OK", c.mcp)) << c.message;
    RawResponse sse = exchange(h_.port(), postRequest(stream.id, c.message));
    EXPECT_EQ(maskDate(sse.head + sse.body), accepted(c.sse)) << c.message;
  }
}

TEST_F(StreamableStrictTest, IdsComeBackExactlyOrAreRefusedOnMcp) {
  const std::string headers = session("2025-11-25");
  Stream stream = openStream(h_.port());
  struct Case {
    std::string id;
    std::string mcp;
    std::string sse;  // empty: no answer
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; the SSE form rounds it and answers
  // 9007199254740992, an id the client never sent. /mcp refuses it instead. 1e3 and 1.0 are whole
  // numbers in value but would come back spelled 1000 and 1, so they are refused too. A null id is
  // an error on /mcp and gets no answer on the SSE form.
  const Case cases[] = {
      {"9007199254740991", pong("9007199254740991"), pong("9007199254740991")},
      {"-9007199254740991", pong("-9007199254740991"), pong("-9007199254740991")},
      {"9007199254740993", rpcError("null", -32600, kIdRule), pong("9007199254740992")},
      {"1e3", rpcError("null", -32600, kIdRule), pong("1000")},
      {"1.0", rpcError("null", -32600, kIdRule), pong("1")},
      {R"("x")", pong(R"("x")"), pong(R"("x")")},
      {"true", rpcError("null", -32600, kIdRule), pong("true")},
      {"[1]", rpcError("null", -32600, kIdRule), pong("[1]")},
      {"null", rpcError("null", -32600, kIdRule), ""},
  };
  for (const auto& c : cases) {
    // The id goes into the ping unquoted, as raw JSON, which is how a row can send true or [1].
    EXPECT_EQ(mcp(ping(c.id), headers), jsonReply("200 OK", c.mcp)) << c.id;
    RawResponse sse = exchange(h_.port(), postRequest(stream.id, ping(c.id)));
    EXPECT_EQ(maskDate(sse.head + sse.body), accepted(c.sse)) << c.id;
  }
  // A refused id on a tool call: the tool does not run.
  EXPECT_EQ(mcp(R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"block"}})", headers),
            jsonReply("200 OK", rpcError("null", -32600, kIdRule)));
  // The count of started block calls is still 0, so the id was judged before the call was handed
  // to the tool.
  EXPECT_EQ(h_.probe->check([](Probe& p) { return p.blockStarted; }), 0);
}

TEST_F(StreamableStrictTest, NotificationsAreNeverAnsweredOnMcp) {
  const std::string headers = session("2025-11-25");
  Stream stream = openStream(h_.port());
  struct Case {
    std::string message;
    std::string sse;  // the SSE form's answer; empty: none
  };
  // The SSE form answers the malformed ones with an error under a null id, for want of an id to
  // name. 1e400 is valid JSON syntax but beyond the range of a double, so it fails there on
  // reading the number. The last row is well formed and gets no answer on either form.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","method":"notifications/x","params":[]})",
       rpcError("null", -32700, "Failed to parse notification")},
      {R"({"jsonrpc":"1.0","method":"notifications/x"})", rpcError("null", -32600, "Invalid JSON-RPC version")},
      {R"({"jsonrpc":"2.0","method":1})", rpcError("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":"2.0","method":"notifications/x","params":{"n":1e400}})",
       rpcError("null", -32700, "Failed to parse notification")},
      {"{}", rpcError("null", -32600, "Invalid JSON-RPC version")},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
  };
  for (const auto& c : cases) {
    // A sender of notifications learns nothing of a fault in them on /mcp: the malformed ones and
    // the proper one get identical bytes.
    EXPECT_EQ(mcp(c.message, headers), kAcceptedEmpty) << c.message;
    RawResponse sse = exchange(h_.port(), postRequest(stream.id, c.message));
    EXPECT_EQ(maskDate(sse.head + sse.body), accepted(c.sse)) << c.message;
  }
  // The same without a session, under the stateless revision.
  EXPECT_EQ(mcp(R"({"jsonrpc":"1.0","method":"notifications/x","params":[]})", "MCP-Protocol-Version: 2026-07-28\r\n"),
            kAcceptedEmpty);
}

}  // namespace
}  // namespace orvik::mcp::streamable_strict_test
