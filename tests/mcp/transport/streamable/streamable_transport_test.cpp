// The Streamable HTTP endpoint at /mcp, byte by byte: sessions under the
// handshake revisions, the stateless revision's header checks, the answer
// forms, batches, and what it shares with the SSE form.
#include <gtest/gtest.h>

#include <string>

#include "mcp/transport/harness.hpp"
#include "mcp/transport/streamable/streamable_sessions.hpp"

namespace orvik::mcp {
namespace {

using namespace sse_test;
using sse_test::messageEvent;  // not the one the transport writes with

// Covers /mcp end to end through raw requests to a live server. A post goes one of two ways: under
// a handshake revision, initialize yields a session id that later requests carry in a header;
// under 2026-07-28 there is no session and each request describes itself in its headers and in
// params._meta. The helpers build both kinds of request and the exact replies. Each test gets a
// fresh server from the fixture, and the tests cover the checks before dispatch, the form of the
// answer, batches, cancellation and access rules.
constexpr std::string_view kBothForms = "Accept: application/json, text/event-stream\r\n";
// A bare member without braces, to be spliced into a params object beside others.
constexpr std::string_view kStatelessMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// The default headers accept both answer forms and name no session or revision, which suits an
// initialize.
std::string mcpPost(std::string_view body, std::string_view headers = kBothForms) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\n" + std::string(headers) +
         "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::string sessionHeaders(std::string_view id, std::string_view revision = "2025-11-25") {
  return std::string(kBothForms) + "Mcp-Session-Id: " + std::string(id) +
         "\r\nMCP-Protocol-Version: " + std::string(revision) + "\r\n";
}

std::string statelessHeaders(std::string_view method, std::string_view name = "") {
  // Carries no session id. An empty name leaves the Mcp-Name line out altogether, which is how a
  // test sends a tools/call without it.
  std::string h =
      std::string(kBothForms) + "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: " + std::string(method) + "\r\n";
  if (!name.empty()) h += "Mcp-Name: " + std::string(name) + "\r\n";
  return h;
}

std::string initialize(std::string_view revision) {
  return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + std::string(revision) +
         R"(","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";
}

// The reply names the agreed revision, which need not be the one asked for.
std::string initializeResult(std::string_view revision) {
  return R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":")" + std::string(revision) +
         R"(","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}}})";
}

// size() counts bytes, as Content-Length must: the rocket in the server's name is four bytes in
// UTF-8, not one. extra goes after Content-Length, where the session id header stands, and needs
// its own CRLF.
std::string jsonReply(std::string_view status, std::string_view body, std::string_view extra = "") {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nDate: D\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         std::string(extra) + "\r\n" + std::string(body);
}

// id is raw JSON and message is not escaped, so quotes belong in neither unless they are part of a
// string id.
std::string rpcError(std::string_view id, int code, std::string_view message) {
  return R"({"jsonrpc":"2.0","id":)" + std::string(id) + R"(,"error":{"code":)" + std::to_string(code) +
         R"(,"message":")" + std::string(message) + "\"}}";
}

// The id is 4 in each such call, which the tables below count on when they build the expected
// error.
std::string statelessCall(std::string_view name) {
  return R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":")" + std::string(name) +
         R"(","arguments":{},)" + std::string(kStatelessMeta) + "}}";
}

class StreamableTest : public ::testing::Test {
 protected:
  // A new session under `revision`; its id.
  std::string openSession(std::string_view revision = "2025-11-25") {
    // Just the status is checked here; without an id header the empty string returned makes the
    // caller's next request fail.
    RawResponse r = exchange(h_.port(), mcpPost(initialize(revision)));
    EXPECT_EQ(r.status, 200) << r.head << r.body;
    return r.header("Mcp-Session-Id").value_or("");
  }

  Harness h_;
};

TEST_F(StreamableTest, InitializeNegotiatesTheRevisionAndOpensASession) {
  struct Case {
    std::string asked;
    std::string answered;
  };
  // The three handshake revisions are agreed as asked. Anything else gets 2025-11-25: an older
  // one, an empty one, and also 2026-07-28, which the server does serve but not through a
  // handshake.
  const Case cases[] = {
      {"2025-03-26", "2025-03-26"}, {"2025-06-18", "2025-06-18"}, {"2025-11-25", "2025-11-25"},
      {"2024-11-05", "2025-11-25"}, {"2026-07-28", "2025-11-25"}, {"", "2025-11-25"},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h_.port(), mcpPost(initialize(c.asked)));
    auto id = r.header("Mcp-Session-Id");
    // ASSERT, because the id is dereferenced in the lines that follow.
    ASSERT_TRUE(id) << c.asked;
    EXPECT_EQ(id->size(), 56u);
    EXPECT_EQ(maskDate(r.head + r.body),
              jsonReply("200 OK", initializeResult(c.answered), "Mcp-Session-Id: " + *id + "\r\n"))
        << c.asked;
    // The session serves what follows.
    RawResponse pong = exchange(h_.port(), mcpPost(ping("2"), sessionHeaders(*id, c.answered)));
    EXPECT_EQ(pong.body, sse_test::pong("2")) << c.asked;
  }
  // An initialize whose params do not read opens nothing.
  RawResponse bad =
      exchange(h_.port(), mcpPost(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":[]}})"));
  EXPECT_EQ(bad.status, 200);
  EXPECT_FALSE(bad.header("Mcp-Session-Id"));
  EXPECT_NE(bad.body.find(R"("code":-32600)"), std::string::npos) << bad.body;
  // The SSE form keeps its one revision.
  Stream s = openStream(h_.port());
  RawResponse sse = exchange(h_.port(), postRequest(s.id, initialize("2025-11-25")));
  // Asked for 2025-11-25, the SSE form still answers 2024-11-05.
  EXPECT_EQ(sse.body, R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05",)"
                      R"("capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}}})"
                      "\n");
}

TEST_F(StreamableTest, FaultsBeforeDispatchAreByteExactAndKeepTheConnection) {
  // One session serves the whole table, so it also has to survive each faulty request made in its
  // name.
  const std::string sid = openSession();
  // This error lists the supported revisions, newest first, so that a client can choose another.
  // It carries the request's id, 1, where the other JSON errors in the table have null.
  const std::string unsupported =
      R"({"jsonrpc":"2.0","id":1,"error":{"code":-32022,"message":"Unsupported protocol version","data":)"
      R"({"supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"requested":"2024-11-05"}}})";
  struct Case {
    std::string request;
    std::string reply;
  };
  // The rows go through missing and unknown sessions, bad revision headers, unacceptable and
  // unsupported media types, broken JSON, and wrong methods and paths. A complete message with an
  // "x" after it is a parse error like an empty body. In the 405 row the length of 19 is the 18
  // characters of the text and its newline. /mcp/ with a slash is not the endpoint and gets the
  // plain 404 page.
  const Case cases[] = {
      {mcpPost(ping("1")),
       jsonReply("400 Bad Request", rpcError("null", -32000, "Bad Request: Mcp-Session-Id header is required"))},
      {mcpPost(ping("1"), sessionHeaders("00000000-0000-4000-8000-000000000000")),
       jsonReply("404 Not Found", rpcError("null", -32001, "Session not found"))},
      {mcpPost(ping("1"), sessionHeaders(sid, "2024-11-05")), jsonReply("400 Bad Request", unsupported)},
      {mcpPost(ping("1"), sessionHeaders(sid) + "MCP-Protocol-Version: 2025-06-18\r\n"),
       jsonReply("400 Bad Request", rpcError("null", -32020, "Header mismatch: several MCP-Protocol-Version headers"))},
      {mcpPost(ping("1"), "Accept: text/html\r\nMcp-Session-Id: " + sid + "\r\n"),
       jsonReply(
           "406 Not Acceptable",
           rpcError("null", -32000, "Not Acceptable: the client must accept application/json or text/event-stream"))},
      {"POST /mcp HTTP/1.1\r\nHost: x\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n{}",
       jsonReply("415 Unsupported Media Type",
                 rpcError("null", -32000, "Unsupported Media Type: Content-Type must be application/json"))},
      {mcpPost("{", sessionHeaders(sid)), jsonReply("400 Bad Request", rpcError("null", -32700, "Parse error"))},
      {mcpPost(ping("1") + "x", sessionHeaders(sid)),
       jsonReply("400 Bad Request", rpcError("null", -32700, "Parse error"))},
      {mcpPost("", sessionHeaders(sid)), jsonReply("400 Bad Request", rpcError("null", -32700, "Parse error"))},
      {"GET /mcp HTTP/1.1\r\nHost: x\r\nAccept: text/event-stream\r\n\r\n",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: "
       "nosniff\r\nDate: D\r\nContent-Length: 19\r\nAllow: POST, DELETE\r\n\r\nMethod not allowed\n"},
      {"DELETE /mcp HTTP/1.1\r\nHost: x\r\n\r\n",
       jsonReply("400 Bad Request", rpcError("null", -32000, "Bad Request: Mcp-Session-Id header is required"))},
      {"DELETE /mcp HTTP/1.1\r\nHost: x\r\nMcp-Session-Id: nope\r\n\r\n",
       jsonReply("404 Not Found", rpcError("null", -32001, "Session not found"))},
      {"POST /mcp/ HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", plainText("404 Not Found", "404 page not found")},
  };
  for (const auto& c : cases) {
    // One client, and so one connection, for the faulty request and the ping after it.
    HttpTestClient client(h_.port());
    client.send(c.request);
    RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
    // Shows that the fault was read to its end and its reply framed correctly: leftover bytes on
    // either side would spoil this exchange, and a closed connection would leave it without an
    // answer.
    client.send(mcpPost(ping("2"), sessionHeaders(sid)));
    EXPECT_EQ(client.readResponse().body, pong("2")) << c.request;
  }
}

TEST_F(StreamableTest, AnswersComeAsJsonOrAsOneEventPerTheClientsAccept) {
  const std::string sid = openSession();
  const std::string session = "Mcp-Session-Id: " + sid + "\r\n";
  struct Case {
    std::string accept;
    bool eventStream;
  };
  const Case cases[] = {
      {"", false},
      {"Accept: application/json, text/event-stream\r\n", false},
      {"Accept: */*\r\n", false},
      {"Accept: text/event-stream\r\n", true},
      {"Accept: application/json;q=0, text/event-stream\r\n", true},
      {"Accept: text/html\r\nAccept: application/json\r\n", false},
  };
  for (const auto& c : cases) {
    // Sends no revision header; the session's own revision is used.
    RawResponse r = exchange(h_.port(), mcpPost(ping("5"), c.accept + session));
    if (c.eventStream) {
      EXPECT_EQ(r.header("Content-Type"), "text/event-stream") << c.accept;
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
      // The event wraps the very text that would have been the JSON body.
      EXPECT_EQ(r.body, messageEvent(pong("5"))) << c.accept;
    } else {
      EXPECT_EQ(r.header("Content-Type"), "application/json") << c.accept;
      EXPECT_EQ(r.body, pong("5")) << c.accept;
    }
  }
  // Notifications and responses are taken with an empty 202.
  for (std::string_view message :
       {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"({"jsonrpc":"2.0","id":"s1","result":{}})",
        R"({"jsonrpc":"2.0","id":"s2","error":{"code":-1,"message":"no"}})"}) {
    RawResponse r = exchange(h_.port(), mcpPost(message, sessionHeaders(sid)));
    EXPECT_EQ(maskDate(r.head + r.body), "HTTP/1.1 202 Accepted\r\nDate: D\r\nContent-Length: 0\r\n\r\n") << message;
  }
}

TEST_F(StreamableTest, ADeletedSessionIsGone) {
  const std::string sid = openSession();
  RawResponse del = exchange(h_.port(), "DELETE /mcp HTTP/1.1\r\nHost: x\r\nMcp-Session-Id: " + sid + "\r\n\r\n");
  EXPECT_EQ(del.status, 200);
  RawResponse after = exchange(h_.port(), mcpPost(ping("1"), sessionHeaders(sid)));
  EXPECT_EQ(after.status, 404);
}

TEST_F(StreamableTest, BatchesAreTakenUnderTheirOneRevisionOnly) {
  const std::string sid = openSession("2025-03-26");
  const std::string session = std::string(kBothForms) + "Mcp-Session-Id: " + sid + "\r\n";
  // Three messages of three kinds: a ping, a notification and a call to a tool that does not
  // exist.
  const std::string batch =
      "[" + ping("1") + R"(,{"jsonrpc":"2.0","method":"notifications/x"},)" + toolsCall("2", "nope") + "]";
  // Two answers for three messages, in order: the notification has none, and the failed call is an
  // error beside the ping's result without spoiling it.
  const std::string answers =
      "[" + pong("1") + "," + rpcError("2", -32602, "tool 'nope' not found: tool not found") + "]";
  // Without a header, and with the batch revision's.
  EXPECT_EQ(exchange(h_.port(), mcpPost(batch, session)).body, answers);
  EXPECT_EQ(exchange(h_.port(), mcpPost(batch, session + "MCP-Protocol-Version: 2025-03-26\r\n")).body, answers);
  RawResponse events =
      exchange(h_.port(), mcpPost(batch, "Accept: text/event-stream\r\nMcp-Session-Id: " + sid + "\r\n"));
  // As events the answers are not joined in an array; each is an event of its own.
  EXPECT_EQ(events.body,
            messageEvent(pong("1")) + messageEvent(rpcError("2", -32602, "tool 'nope' not found: tool not found")));
  // Notifications alone get 202.
  EXPECT_EQ(exchange(h_.port(), mcpPost(R"([{"jsonrpc":"2.0","method":"notifications/x"}])", session)).status, 202);

  struct Case {
    std::string request;
    std::string reply;
  };
  // Unlike a failing message inside a batch, these refuse the batch as a whole: one error under a
  // null id with status 400. The first shows the header alone is enough to rule a batch out, even
  // in a session whose revision has them. An initialize is refused in a batch even when it asks
  // for that revision.
  const Case cases[] = {
      {mcpPost(batch, session + "MCP-Protocol-Version: 2025-06-18\r\n"),
       rpcError("null", -32600, "Invalid Request: batches are not part of revision 2025-06-18")},
      {mcpPost("[]", session), rpcError("null", -32600, "Invalid Request: empty batch")},
      {mcpPost("[" + initialize("2025-03-26") + "]", session),
       rpcError("null", -32600, "Invalid Request: initialize must not be part of a batch")},
      {mcpPost("[" + ping("1") + "]"), rpcError("null", -32000, "Bad Request: Mcp-Session-Id header is required")},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h_.port(), c.request);
    EXPECT_EQ(r.status, 400) << c.request;
    EXPECT_EQ(r.body, c.reply) << c.request;
  }
}

TEST_F(StreamableTest, TheStatelessRevisionNeedsNoSessionAndDescribesItself) {
  // No initialize comes before this; it is the first request this server gets.
  RawResponse discover = exchange(
      h_.port(),
      mcpPost(R"({"jsonrpc":"2.0","id":"d","method":"server/discover","params":{)" + std::string(kStatelessMeta) + "}}",
              statelessHeaders("server/discover")));
  EXPECT_EQ(
      maskDate(discover.head + discover.body),
      jsonReply("200 OK", R"({"jsonrpc":"2.0","id":"d","result":{"resultType":"complete","supportedVersions":)"
                          R"(["2026-07-28","2025-11-25","2025-06-18","2025-03-26"],"capabilities":{"tools":{}},)"
                          R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}},)"
                          R"("ttlMs":600000,"cacheScope":"public"}})"));

  // The session header holds no real id. Under a handshake revision that would be a 404; here it
  // is passed over.
  RawResponse list = exchange(h_.port(), mcpPost(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{)" +
                                                     std::string(kStatelessMeta) + "}}",
                                                 statelessHeaders("tools/list") + "Mcp-Session-Id: ignored\r\n"));
  EXPECT_EQ(list.status, 200);
  // rfind with position 0 matches at the very start or not at all, so 0 means the body begins with
  // this text. The list of tools itself is left open, and the end is checked separately.
  EXPECT_EQ(list.body.rfind(R"({"jsonrpc":"2.0","id":2,"result":{"resultType":"complete","tools":[)", 0), 0u)
      << list.body;
  EXPECT_NE(list.body.find(R"(],"ttlMs":600000,"cacheScope":"public"}})"), std::string::npos) << list.body;
  // The header sent is not echoed, and no session is opened on the side.
  EXPECT_FALSE(list.header("Mcp-Session-Id"));

  // A tool's answer, and a tool named in base64 in its header.
  RawResponse call = exchange(h_.port(), mcpPost(statelessCall("big"), statelessHeaders("tools/call", "big")));
  EXPECT_EQ(call.body.rfind(R"({"jsonrpc":"2.0","id":4,"result":{"resultType":"complete","content":[)", 0), 0u);
  // The encoded header has to be decoded before it is compared with the plain "big" in the body;
  // taken literally it would be a mismatch.
  RawResponse encoded =
      exchange(h_.port(), mcpPost(statelessCall("big"), statelessHeaders("tools/call", "=?base64?Ymln?=")));
  EXPECT_EQ(encoded.status, 200) << encoded.body;

  // Methods it does not serve: 404 with the JSON-RPC error.
  RawResponse unknown = exchange(h_.port(), mcpPost(R"({"jsonrpc":"2.0","id":5,"method":"prompts/list","params":{)" +
                                                        std::string(kStatelessMeta) + "}}",
                                                    statelessHeaders("prompts/list")));
  EXPECT_EQ(maskDate(unknown.head + unknown.body),
            jsonReply("404 Not Found", rpcError("5", -32601, "prompts not supported")));
}

TEST_F(StreamableTest, StatelessHeadersMustAgreeWithTheMessage) {
  // Each of these bodies breaks one rule of params._meta: no capabilities, a revision other than
  // the header's, no _meta, no revision.
  const std::string withoutCapabilities =
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"}}})";
  const std::string otherRevision =
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/protocolVersion":"2025-11-25","io.modelcontextprotocol/clientCapabilities":{}}}})";
  const std::string noMeta = R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})";
  const std::string withoutRevision =
      R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{}}}})";
  struct Case {
    std::string request;
    int code;
    std::string message;
  };
  // Disagreement between header and body is -32020; something lacking in the body is -32602. A
  // mismatch quotes an encoded name as it was sent, not decoded. The block row matters most: a
  // header naming one tool cannot go with a call to another. In the last row _meta alone marks the
  // message as stateless, and then the revision header is demanded.
  const Case cases[] = {
      {mcpPost(statelessCall("big"), statelessHeaders("tools/call")), -32020,
       "Header mismatch: exactly one Mcp-Name header is required for tools/call"},
      {mcpPost(statelessCall("big"), statelessHeaders("tools/call", "block")), -32020,
       "Header mismatch: Mcp-Name header value 'block' does not match body value 'big'"},
      {mcpPost(statelessCall("big"), statelessHeaders("tools/call", "=?base64?Ymxv?=")), -32020,
       "Header mismatch: Mcp-Name header value '=?base64?Ymxv?=' does not match body value 'big'"},
      {mcpPost(statelessCall("big"), statelessHeaders("tools/call", "=?base64?!!?=")), -32020,
       "Header mismatch: Mcp-Name header is not valid base64"},
      {mcpPost(statelessCall("big"), statelessHeaders("tools/list", "big")), -32020,
       "Header mismatch: Mcp-Method header value 'tools/list' does not match body value 'tools/call'"},
      {mcpPost(statelessCall("big"), std::string(kBothForms) + "MCP-Protocol-Version: 2026-07-28\r\n"), -32020,
       "Header mismatch: exactly one Mcp-Method header is required"},
      {mcpPost(otherRevision, statelessHeaders("tools/list")), -32020,
       "Header mismatch: MCP-Protocol-Version header value '2026-07-28' does not match the body's "
       "io.modelcontextprotocol/protocolVersion"},
      {mcpPost(noMeta, statelessHeaders("tools/list")), -32602, "Invalid params: params._meta is required"},
      {mcpPost(withoutRevision, statelessHeaders("tools/list")), -32602,
       "Invalid params: params._meta lacks io.modelcontextprotocol/protocolVersion"},
      {mcpPost(withoutCapabilities, statelessHeaders("tools/list")), -32602,
       "Invalid params: params._meta lacks io.modelcontextprotocol/clientCapabilities"},
      {mcpPost(statelessCall("big")), -32020, "Header mismatch: the MCP-Protocol-Version header is required"},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h_.port(), c.request);
    EXPECT_EQ(r.status, 400) << c.request;
    // The message could be read in each row, so the error carries its id, 4, and not null.
    EXPECT_EQ(r.body, rpcError("4", c.code, c.message)) << c.request;
  }
}

TEST_F(StreamableTest, TheStatelessRevisionHasNoInitializeAndNoPing) {
  const std::string meta = std::string(kStatelessMeta);
  const std::string statelessInitialize =
      R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"2026-07-28","capabilities":{},)"
      R"("clientInfo":{"name":"t","version":"1"},)" +
      meta + "}}";
  const std::string statelessPing = R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{)" + meta + "}}";
  struct Case {
    std::string request;
    std::string method;
  };
  // Said by the header, or without one by params._meta.
  const Case cases[] = {
      {mcpPost(statelessInitialize, statelessHeaders("initialize")), "initialize"},
      {mcpPost(statelessInitialize), "initialize"},
      {mcpPost(statelessPing, statelessHeaders("ping")), "ping"},
      {mcpPost(statelessPing), "ping"},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h_.port(), c.request);
    EXPECT_EQ(maskDate(r.head + r.body),
              jsonReply("404 Not Found",
                        rpcError("7", -32601, "Method not found: " + c.method + " is not part of revision 2026-07-28")))
        << c.request;
  }
  // Asking for the revision in initialize's params is the handshake.
  RawResponse handshake = exchange(h_.port(), mcpPost(initialize("2026-07-28")));
  EXPECT_EQ(handshake.status, 200);
  EXPECT_TRUE(handshake.header("Mcp-Session-Id"));
}

TEST_F(StreamableTest, ASessionSpeaksTheRevisionItsInitializeAgreed) {
  const std::string sid = openSession("2025-11-25");
  const std::string session = std::string(kBothForms) + "Mcp-Session-Id: " + sid + "\r\n";
  // The refusal names the agreed revision, so a client can correct itself without a new handshake.
  // The id is that of the request, or null for a batch.
  const auto wrongRevision = [](std::string_view id) {
    return jsonReply("400 Bad Request", rpcError(id, -32000,
                                                 "Bad Request: this session speaks revision 2025-11-25; send that "
                                                 "MCP-Protocol-Version or none"));
  };
  // The device calls a batch would make, were it taken.
  h_.probe->update([](Probe& p) { p.released = true; });
  const std::string batch = "[" + toolsCall("1", "block") + "," + toolsCall("2", "block") + "]";
  struct Case {
    std::string request;
    std::string reply;
  };
  // The session was opened under 2025-11-25 and no header changes that. A batch without the header
  // is refused by that revision; claiming 2025-03-26 to get it through fails earlier, on the
  // revision itself. The second row does the same with a single call.
  const Case cases[] = {
      {mcpPost(ping("1"), session + "MCP-Protocol-Version: 2025-03-26\r\n"), wrongRevision("1")},
      {mcpPost(toolsCall("1", "block"), session + "MCP-Protocol-Version: 2025-06-18\r\n"), wrongRevision("1")},
      {mcpPost(batch, session),
       jsonReply("400 Bad Request",
                 rpcError("null", -32600, "Invalid Request: batches are not part of revision 2025-11-25"))},
      {mcpPost(batch, session + "MCP-Protocol-Version: 2025-03-26\r\n"), wrongRevision("null")},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h_.port(), c.request);
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
  }
  // Neither the refused single call nor the batches reached the tool: no block call was started.
  EXPECT_TRUE(h_.probe->check([](Probe& p) { return p.blockStarted == 0; }));
  // Without the header, the session's own revision: the same answer as with it.
  const std::string list = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
  RawResponse bare = exchange(h_.port(), mcpPost(list, session));
  EXPECT_EQ(bare.status, 200);
  EXPECT_EQ(bare.body, exchange(h_.port(), mcpPost(list, sessionHeaders(sid))).body);
}

TEST_F(StreamableTest, AClientThatGoesAwayCancelsItsToolCall) {
  {
    // The client lives in this block alone; its end closes the connection while the call is still
    // waiting for its answer.
    HttpTestClient c(h_.port());
    c.send(mcpPost(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"wait_for_cancel",)"
                   R"("arguments":{},)" +
                       std::string(kStatelessMeta) + "}}",
                   statelessHeaders("tools/call", "wait_for_cancel")));
    // The tool must be running before the client goes, or the test could pass over a request that
    // was dropped before it began.
    ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitStarted == 1; }));
  }
  // Waits for the tool to finish before reading its flag, as the server notices the closed
  // connection in its own time.
  ASSERT_TRUE(h_.probe->waitUntil([&] { return h_.probe->waitFinished == 1; }));
  EXPECT_TRUE(h_.probe->check([](Probe& p) { return p.waitSawCancel; }));
}

TEST(StreamableSecurityTest, TheEndpointSharesTheOriginRuleAndTheAccessToken) {
  // Builds its own server in place of the fixture's, because the token has to be set before the
  // server is made.
  HarnessOptions options;
  options.rules.accessToken.emplace("s3cret");
  Harness h(std::move(options));
  RawResponse refused = exchange(h.port(), mcpPost(initialize("2025-11-25")));
  EXPECT_EQ(refused.status, 401);
  // A position of 0 means the challenge begins with the Bearer scheme; a missing header becomes an
  // empty string and fails.
  EXPECT_EQ(refused.header("WWW-Authenticate").value_or("").rfind("Bearer", 0), 0u);
  RawResponse served = exchange(
      h.port(), mcpPost(initialize("2025-11-25"), std::string(kBothForms) + "Authorization: Bearer s3cret\r\n"));
  EXPECT_EQ(served.status, 200);
  // The same request that was just served, plus a foreign Origin: a valid token does not make up
  // for the wrong origin.
  RawResponse crossSite = exchange(
      h.port(), mcpPost(initialize("2025-11-25"),
                        std::string(kBothForms) + "Authorization: Bearer s3cret\r\nOrigin: http://evil.example\r\n"));
  EXPECT_EQ(crossSite.status, 403);
}

}  // namespace
}  // namespace orvik::mcp
