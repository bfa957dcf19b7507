/*
 * Feeds whole JSON-RPC messages to a ProtocolServer and compares its answers as exact text, then
 * checks sessions, notifications, inline dispatch and use from several threads. Messages mostly go
 * through send, which names the session on the context if one is given, and dispatchNow, which
 * runs the coroutine to its result. The expected text is put together by err, ok and listing. A
 * session must be opened and then initialized by a request before the server's notifications reach
 * its FakeSession queue. The power tool picks its outcome from the "operation" argument, so one
 * tool covers success, errors and exceptions.
 */
#include "mcp/protocol_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "mcp/json_writer.hpp"
#include "mcp/protocol_revision.hpp"
#include "support/run_awaitable.hpp"

namespace orvik::mcp {
namespace {

// A session whose notification queue holds at most 100 entries, like the
// transport's.
class FakeSession : public NotificationSink {
 public:
  explicit FakeSession(std::string id) : id_(std::move(id)) {}
  // The reference is into the session, so callers that need the id for longer must copy it.
  const std::string& id() const { return id_; }
  // Returns at once in both cases: false means the queue is full and the notification is lost. The
  // entries already queued stay, so a full queue holds the oldest ones.
  bool offerNotification(Notification n) override {
    std::lock_guard lock(mu_);
    // The size check and the push happen under one lock. Were they apart, two offers could both
    // see 99 entries and leave 101.
    if (queue_.size() >= 100) return false;
    queue_.push_back(std::move(n));
    return true;
  }
  // Gives the queue as JSON text in arrival order without draining it, so a later call sees the
  // same entries again. Each entry must be writable, since value() is taken without a check.
  std::vector<std::string> notifications() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& n : queue_) out.push_back(writeNotification(n).value());
    return out;
  }

 private:
  std::string id_;
  // Mutable so that the const notifications() can lock it as well.
  mutable std::mutex mu_;
  std::deque<Notification> queue_;
};

// No annotations are set here, yet the expected listings carry destructiveHint and openWorldHint
// as true: those come from the definition's defaults. The enum values are listed in the order
// given here.
ToolDefinition powerDefinition() {
  return ToolDefinition(
      "orvik_power", withDescription("orvik power operation Orvik电源相关操作"),
      withString("operation", required(), enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                 description("operation to execute on device要在设备上执行的操作")));
}

// The error flag reaches the answer only when it is set: the "flagged" row expects "isError":true,
// while successful rows have no isError member at all.
ToolResult textResult(std::string text, bool isError = false) {
  return ToolResult{{TextItem{"text", std::move(text)}}, isError};
}

// A stand-in for the power tool: its behaviour is chosen by "operation".
ToolReply answerPower(const Context& ctx, const ToolCall& call) {
  // if_contains gives null for a missing key. A missing or non-string operation becomes the empty
  // string, matches no branch and ends in the echo at the bottom, as does an unknown operation.
  const auto* op = call.arguments.if_contains("operation");
  const std::string operation = op != nullptr && op->is_string() ? std::string(op->get_string()) : "";
  if (operation == "reboot") return {textResult("operation success 操作成功"), {}};
  // Carries a result and an error together. The table expects error -32603 "box down", so the
  // error wins and the result text is not sent.
  if (operation == "fail") return {textResult("operation failed 操作失败:box down", true), Error("box down")};
  if (operation == "error-only") return {std::nullopt, Error("unsupport operation")};
  // Neither a result nor an error, which the server answers as a success with an empty content
  // array.
  if (operation == "nothing") return {};
  if (operation == "flagged") return {textResult("bad", true), {}};
  // The exception must not escape from dispatch. With an id it becomes "tool 'orvik_power' failed:
  // boom"; sent as a call with a null id it brings no answer.
  if (operation == "throw") throw std::runtime_error("boom");
  if (operation == "session") {
    // The value is null when send was called without a session, hence the fallback text.
    auto origin = ctx.value<RequestOrigin>();
    return {textResult(origin ? origin->sessionId : "no session"), {}};
  }
  // Echo the decoded call so tests can see what the tool was given.
  JsonWriter w;
  // The members are written by hand in this order, so the echo starts with method and not with the
  // first name in sorting order. The arguments go through value(), which writes an object's
  // members sorted.
  w.beginObject().key("method").string(call.method).key("name").string(call.name);
  w.key("arguments").value(call.arguments);
  // Left out when the call has no meta: the row with "_meta":{} expects no "meta" member, the one
  // with progressToken "t1" expects "meta":"t1".
  if (call.meta) w.key("meta").value(*call.meta);
  w.endObject();
  return {textResult(w.text()), {}};
}

// The coroutine starts only when awaited, so both references must stay valid until it has
// finished, and an exception from answerPower shows up at the await and not at the call.
boost::asio::awaitable<ToolReply> powerHandler(const Context& ctx, const ToolCall& call) {
  co_return answerPower(ctx, call);
}

ToolEntry powerEntry() { return ToolEntry{powerDefinition(), powerHandler}; }

// Blocks until the dispatch coroutine has finished, which keeps ctx and message alive for as long
// as it may use them.
std::optional<std::string> dispatchNow(ProtocolServer& server, const Context& ctx, const std::string& message) {
  return orvik::testing::runAwaitable(server.dispatch(ctx, message));
}

// Only the session's id goes along, inside a RequestOrigin. The server finds the session by that
// id, so it must have been opened for its state to change. Without a session the context stays
// bare, which is the SSE form with its fixed revision.
std::optional<std::string> send(ProtocolServer& server, const std::string& message,
                                std::shared_ptr<FakeSession> session = nullptr) {
  Context ctx = Context::background();
  if (session) ctx = ctx.withValue(std::make_shared<RequestOrigin>(RequestOrigin{session->id(), "test", "127.0.0.1"}));
  return dispatchNow(server, ctx, message);
}

// The session must already be open, or the second check fails. The message needs an id, as an
// initialize sent as a notification does not mark the session. A failed ASSERT only leaves this
// helper; the calling test goes on.
void initialize(ProtocolServer& server, const std::shared_ptr<FakeSession>& session) {
  ASSERT_TRUE(send(server, R"({"jsonrpc":"2.0","id":0,"method":"initialize"})", session));
  ASSERT_TRUE(server.sessionInitialized(session->id()));
}

struct Exchange {
  std::string message;
  std::optional<std::string> response;  // nullopt: no response at all
};

std::string err(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"("}})";
}

// The result is inserted as it stands, so its member order and number spelling have to be those of
// the writer.
std::string ok(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The answer for a context without a revision. It names 2024-11-05 even when the client asks for
// 1999-01-01 or sends no params at all.
constexpr const char* kInitializeResult =
    R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}})";

// One server takes all rows in turn. No row names a session, so an initialize row leaves nothing
// behind for later ones, and rows may be added or moved freely.
TEST(ProtocolServerTest, MessagesAndTheirExactResponses) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  // Registration must come before the table: it makes "tools" appear in the capabilities and opens
  // tools/list and tools/call.
  server.registerTools({powerEntry()});

  // Ids return as the same JSON value, not the same spelling: 7.0 comes back as 7, -2.50 as -2.5,
  // 1e21 as 1e+21, and object members come back sorted. An id of 1e400 is out of a double's range
  // and fails the whole message, so that error carries a null id. Inside notification params 1e999
  // fails in the same way, while the tiny 1e-999 is accepted.
  const Exchange table[] = {
      // initialize: fixed revision whatever is asked; params are checked.
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{"roots":{"listChanged":true},"sampling":{},"experimental":{"x":{"y":1}}},"clientInfo":{"name":"c","version":"1"}}})",
       ok("1", kInitializeResult)},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       ok("1", kInitializeResult)},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", ok("1", kInitializeResult)},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{"roots":{"listChanged":"yes"}}}})",
       err("1", -32600,
           "unparseable initialize request: params.capabilities.roots.listChanged: expected boolean, got string")},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":2024}})",
       err("1", -32600, "unparseable initialize request: params.protocolVersion: expected string, got number")},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":["c"]}}})",
       err("1", -32600, "unparseable initialize request: params.clientInfo.name: expected string, got array")},

      // ping, and ids coming back as the same JSON value.
      {R"({"jsonrpc":"2.0","id":"a","method":"ping"})", ok(R"("a")", "{}")},
      {R"({"jsonrpc":"2.0","id":7.0,"method":"ping"})", ok("7", "{}")},
      {R"({"jsonrpc":"2.0","id":-2.50,"method":"ping"})", ok("-2.5", "{}")},
      {R"({"jsonrpc":"2.0","id":1e21,"method":"ping"})", ok("1e+21", "{}")},
      {R"({"jsonrpc":"2.0","id":0.0000001,"method":"ping"})", ok("1e-7", "{}")},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", ok("true", "{}")},
      {R"({"jsonrpc":"2.0","id":[3, "x" ,{}],"method":"ping"})", ok(R"([3,"x",{}])", "{}")},
      {R"({"jsonrpc":"2.0","id":{"b":1,"a":{"d":2.0,"c":null}},"method":"ping"})",
       ok(R"({"a":{"c":null,"d":2},"b":1})", "{}")},
      {R"({"jsonrpc":"2.0","id":"<&>\u2028","method":"ping"})", ok(R"("\u003c\u0026\u003e\u2028")", "{}")},
      {R"({"jsonrpc":"2.0","id":"","method":"ping"})", ok(R"("")", "{}")},
      {R"({"JSONRPC":"2.0","Id":5,"METHOD":"ping"})", ok("5", "{}")},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":{"progressToken":{"any":[1]}},"extra":1}})",
       ok("5", "{}")},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":[]}})",
       err("5", -32600, "unparseable ping request: params._meta: expected object, got array")},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":[]})",
       err("5", -32600, "unparseable ping request: params: expected object, got array")},
      // A wrongly typed "params" fails the read even when a later match is an object.
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":"x","PARAMS":{}})",
       err("5", -32600, "unparseable ping request: params: expected object, got string")},
      {R"({"jsonrpc":"2.0","id":5,"method":"ping","params":{"_meta":[]},"Params":null})", ok("5", "{}")},

      // Envelope faults.
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})", err("3", -32600, "Invalid JSON-RPC version")},
      {R"({"jsonrpc":"1.0","method":"ping"})", err("null", -32600, "Invalid JSON-RPC version")},
      {R"({"jsonrpc":"2.0 ","id":3,"method":"ping"})", err("3", -32600, "Invalid JSON-RPC version")},
      {R"({"id":3,"method":"ping"})", err("3", -32600, "Invalid JSON-RPC version")},
      {"null", err("null", -32600, "Invalid JSON-RPC version")},
      {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", err("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", err("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":2.0,"id":1,"method":"ping"})", err("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":"2.0","id":1e400,"method":"ping"})", err("null", -32700, "Failed to parse message")},
      {"42", err("null", -32700, "Failed to parse message")},
      {R"("ping")", err("null", -32700, "Failed to parse message")},
      {"true", err("null", -32700, "Failed to parse message")},
      {"", err("null", -32700, "Failed to parse message")},
      {"{", err("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"} x)", err("null", -32700, "Failed to parse message")},

      // Notifications: no id, or id null. Nothing comes back.
      {R"({"jsonrpc":"2.0","method":"tools/list"})", std::nullopt},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"throw"}}})",
       std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"ping","params":null})", std::nullopt},
      {R"({"jsonrpc":"2.0","method":"x","params":"s"})", err("null", -32700, "Failed to parse notification")},
      {R"({"jsonrpc":"2.0","method":"x","params":[1]})", err("null", -32700, "Failed to parse notification")},
      {R"({"jsonrpc":"2.0","method":"x","params":[1],"params":{}})",
       err("null", -32700, "Failed to parse notification")},
      {R"({"jsonrpc":"2.0","method":"x","params":{"a":{"n":1e999}}})",
       err("null", -32700, "Failed to parse notification")},
      {R"({"jsonrpc":"2.0","method":"x","params":{"a":{"n":1e-999}}})", std::nullopt},

      // Gated and unserved methods; gates come before params are read.
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/list","params":"garbage"})",
       err("4", -32601, "resources not supported")},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/read"})", err("4", -32601, "resources not supported")},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/templates/list"})", err("4", -32601, "resources not supported")},
      {R"({"jsonrpc":"2.0","id":4,"method":"prompts/get","params":[1,2]})", err("4", -32601, "prompts not supported")},
      {R"({"jsonrpc":"2.0","id":4,"method":"prompts/list"})", err("4", -32601, "prompts not supported")},
      {R"({"jsonrpc":"2.0","id":4,"method":"resources/subscribe"})",
       err("4", -32601, "Method resources/subscribe not found")},
      {R"({"jsonrpc":"2.0","id":4,"method":"Ping"})", err("4", -32601, "Method Ping not found")},
      {R"({"jsonrpc":"2.0","id":4,"method":"notifications/initialized"})",
       err("4", -32601, "Method notifications/initialized not found")},
      {R"({"jsonrpc":"2.0","id":4,"method":""})", err("4", -32601, "Method  not found")},
      {R"({"jsonrpc":"2.0","id":4})", err("4", -32601, "Method  not found")},
      {R"({"jsonrpc":"2.0","id":4,"method":"a\"<b"})", err("4", -32601, R"(Method a\"\u003cb not found)")},

      // tools/list.
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"b3J2aWtfcG93ZXI="}})",
       ok("2", R"({"tools":[]})")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"!!!!"}})",
       err("2", -32602, "illegal base64 data at input byte 0")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"b3J2"}})",  // "orv" sorts before
       ok("2",
          R"({"tools":[{"annotations":{"destructiveHint":true,"openWorldHint":true},"description":"orvik power operation Orvik电源相关操作","inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作","enum":["power-off","reboot","query-led-status","led-off","led-on"],"type":"string"}},"required":["operation"]},"name":"orvik_power"}]})")},
      {R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":5}})",
       err("2", -32600, "unparseable tools/list request: params.cursor: expected string, got number")},

      // tools/call.
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})",
       ok("3", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"fail"}}})",
       err("3", -32603, "box down")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"error-only"}}})",
       err("3", -32603, "unsupport operation")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"flagged"}}})",
       ok("3", R"({"content":[{"type":"text","text":"bad"}],"isError":true})")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"nothing"}}})",
       ok("3", R"({"content":[]})")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"throw"}}})",
       err("3", -32603, "tool 'orvik_power' failed: boom")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})",
       err("3", -32602, "tool 'nope' not found: tool not found")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"ORVIK_POWER"}})",
       err("3", -32602, "tool 'ORVIK_POWER' not found: tool not found")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})", err("3", -32602, "tool '' not found: tool not found")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":["reboot"]}})",
       err("3", -32600, "unparseable tools/call request: params.arguments: expected object, got array")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":"orvik_power"})",
       err("3", -32600, "unparseable tools/call request: params: expected object, got string")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","_meta":{"progressToken":1e999}}})",
       err("3", -32600, "unparseable tools/call request: params._meta.progressToken: number 1e999 out of range")},
      // The tool sees generic arguments with numbers as doubles, and the progress token.
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"NAME":"orvik_power","arguments":{"n":1.0,"o":{"z":[true,null],"a":"x"}},"_meta":{"progressToken":"t1"}}})",
       ok("3",
          R"({"content":[{"type":"text","text":"{\"method\":\"tools/call\",\"name\":\"orvik_power\",\"arguments\":{\"n\":1,\"o\":{\"a\":\"x\",\"z\":[true,null]}},\"meta\":\"t1\"}"}]})")},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","_meta":{}}})",
       ok("3",
          R"({"content":[{"type":"text","text":"{\"method\":\"tools/call\",\"name\":\"orvik_power\",\"arguments\":{}}"}]})")},
  };
  for (const auto& e : table) {
    // Comparing optionals makes a missing answer equal only to nullopt, so a notification that was
    // answered by mistake fails here.
    EXPECT_EQ(send(server, e.message), e.response) << e.message;
  }
}

// Sends requests under three contexts: without a revision, negotiated and stateless. The context
// decides the protocol version offered, which methods exist and whether results carry
// "resultType".
TEST(ProtocolServerTest, TheRequestsRevisionShapesTheAnswers) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  server.registerTools({powerEntry()});
  const auto negotiated = std::make_shared<RequestRevision>(RequestRevision{true, false});
  // Setting the second flag is the whole difference from negotiated: initialize becomes an unknown
  // method, and results begin with "resultType":"complete".
  const auto stateless = std::make_shared<RequestRevision>(RequestRevision{true, true});
  struct Case {
    std::shared_ptr<RequestRevision> revision;  // null: the SSE form
    std::string message;
    std::string response;
  };
  // The asked version is pasted between quotes unescaped, which suits plain dates.
  const auto init = [](const std::string& asked) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked + R"("}})";
  };
  const auto initialized = [](const std::string& answered) {
    return ok("1", R"({"protocolVersion":")" + answered +
                       R"(","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}})");
  };
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})";
  // Under negotiated, 2025-06-18 and 2025-03-26 are echoed back, while 2024-11-05 or no version at
  // all gets 2025-11-25. The bare context answers 2024-11-05 whatever it was asked for.
  const Case cases[] = {
      {nullptr, init("2025-06-18"), initialized("2024-11-05")},
      {negotiated, init("2025-06-18"), initialized("2025-06-18")},
      {negotiated, init("2025-03-26"), initialized("2025-03-26")},
      {negotiated, init("2024-11-05"), initialized("2025-11-25")},
      {negotiated, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", initialized("2025-11-25")},
      {negotiated, R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})",
       err("2", -32601, "Method server/discover not found")},
      {stateless, init("2025-06-18"), err("1", -32601, "Method initialize not found")},
      {stateless, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", ok("2", R"({"resultType":"complete"})")},
      {nullptr, call, ok("3", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})")},
      {stateless, call,
       ok("3", R"({"resultType":"complete","content":[{"type":"text","text":"operation success 操作成功"}]})")},
  };
  for (const auto& c : cases) {
    Context ctx = Context::background();
    // A null revision is left off the context and not stored as a null value, so the first rows
    // really have no revision.
    if (c.revision) ctx = ctx.withValue(c.revision);
    // A plain string compared with the optional also fails when there is no answer, so no separate
    // check is needed.
    EXPECT_EQ(dispatchNow(server, ctx, c.message), c.response) << c.message;
  }
}

// Pins the order of members, which is not the same at each level: a tool and its property have
// theirs sorted, with annotations first and name last, while inputSchema starts with type, then
// properties, then required.
TEST(ProtocolServerTest, WorkedExampleListsThePowerToolByteForByte) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  server.registerTools({powerEntry()});
  EXPECT_EQ(
      send(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
      R"({"jsonrpc":"2.0","id":2,"result":{"tools":[{"annotations":{"destructiveHint":true,"openWorldHint":true},)"
      R"("description":"orvik power operation Orvik电源相关操作",)"
      R"("inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作",)"
      R"("enum":["power-off","reboot","query-led-status","led-off","led-on"],"type":"string"}},"required":["operation"]},)"
      R"("name":"orvik_power"}]}})");
  EXPECT_EQ(
      send(
          server,
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})"),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"operation success 操作成功"}]}})");
}

// The limit counts the envelope: 9999 arrays plus one object make 10000 levels and pass, while
// 10000 arrays make 10001 and fail. The failed message has no usable id, so its error carries
// null.
TEST(ProtocolServerTest, DeeplyNestedIdsComeBackUpToTheDepthLimit) {
  ProtocolServer server("s", "1");
  // Builds only empty nesting, so nested(2) is [[]]. That text is already in the writer's form and
  // can be expected back unchanged.
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The envelope object is one level; the id adds the rest.
  const std::string deepest = nested(9999);
  // Tests the way out as well as the way in, since the id has to be written back at its full
  // depth.
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","method":"ping","id":)" + deepest + "}"), ok(deepest, "{}"));
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(10000) + "}"),
            err("null", -32700, "Failed to parse message"));
}

TEST(ProtocolServerTest, WithoutToolsTheToolMethodsAreNotSupported) {
  ProtocolServer server("s", "1");
  // The capabilities object is empty when no tool is registered. The two tool rows have wrongly
  // typed params on purpose: "not supported" shows that the gate is passed before the params are
  // read.
  const Exchange table[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       ok("1", R"({"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"s","version":"1"}})")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":"bad"})", err("1", -32601, "tools not supported")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":[]}})",
       err("1", -32601, "tools not supported")},
  };
  for (const auto& e : table) EXPECT_EQ(send(server, e.message), e.response) << e.message;
}

// The reply is captured by value because the entry outlives the argument. The coroutine reads it
// through the closure, so the stored handler must live until the call has finished.
ToolEntry namedTool(const std::string& name, const std::string& reply) {
  return ToolEntry{ToolDefinition(name), [reply](const Context&, const ToolCall&) -> boost::asio::awaitable<ToolReply> {
                     co_return ToolReply{textResult(reply), {}};
                   }};
}

// Builds the tools/list result for tools that have nothing but a name, as namedTool makes them.
// The names are inserted unescaped and in the given order, so callers must list them as the server
// sorts them.
std::string listing(std::initializer_list<const char*> names) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const char* n : names) {
    // Puts the comma before each entry but the first, which gives valid JSON for an empty list
    // too.
    if (!first) out += ",";
    first = false;
    out += R"({"annotations":{"destructiveHint":true,"openWorldHint":true},"inputSchema":{"type":"object"},"name":")";
    out += n;
    out += R"("})";
  }
  return out + "]}";
}

// Listing order depends on the name's bytes and not on the order of registration, and the cursor
// moves the start of the list within that order.
TEST(ProtocolServerTest, ListingIsSortedAndResumesAfterTheCursor) {
  ProtocolServer server("s", "1");
  // "B" < "a" < "b" byte-wise; "é" (0xC3 0xA9) sorts after ASCII.
  server.registerTools({namedTool("b", "old"), namedTool("é", ""), namedTool("a", "")});
  // A second registration adds to the first and does not replace the table: "é" and "a" stay, "B"
  // is new, and "b" gets a new handler without being listed twice.
  server.registerTools({namedTool("B", ""), namedTool("b", "new")});
  // The faulty cursors pin where the error is reported: "YQ" fails at byte 2, its end, for lack of
  // padding, and "YQ==YQ==" at byte 4, where text goes on after the padding. These are answered
  // with -32602, while a cursor of the wrong JSON type gives -32600.
  const Exchange table[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", ok("1", listing({"B", "a", "b", "é"}))},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":""}})",
       ok("1", listing({"B", "a", "b", "é"}))},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YQ=="}})", ok("1", listing({"b", "é"}))},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YWE="}})", ok("1", listing({"b", "é"}))},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"QQ=="}})",
       ok("1", listing({"B", "a", "b", "é"}))},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"w6k="}})", ok("1", R"({"tools":[]})")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YQ"}})",
       err("1", -32602, "illegal base64 data at input byte 2")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YQ==YQ=="}})",
       err("1", -32602, "illegal base64 data at input byte 4")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"Y==="}})",
       err("1", -32602, "illegal base64 data at input byte 1")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YW=j"}})",
       err("1", -32602, "illegal base64 data at input byte 3")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"YWJj\nZA=="}})",
       err("1", -32602, "illegal base64 data at input byte 4")},
      // A later registration replaced "b".
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"b"}})",
       ok("1", R"({"content":[{"type":"text","text":"new"}]})")},
  };
  for (const auto& e : table) EXPECT_EQ(send(server, e.message), e.response) << e.message;
}

// Follows one session's initialized flag through a tool call, a notification, a failed request and
// two successful ones. Only a successful initialize request sets it.
TEST(ProtocolServerTest, InitializeMarksTheSessionOfTheRequest) {
  ProtocolServer server("s", "1");
  server.registerTools({powerEntry()});
  auto session = std::make_shared<FakeSession>("s1");
  // openSession returns an error that tests false on success, so ASSERT_FALSE means that the
  // session was attached.
  ASSERT_FALSE(server.openSession("s1", session));

  // Tools work on a session that never initialized; a notification named
  // "initialize" changes nothing.
  EXPECT_EQ(
      send(
          server,
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"session"}}})",
          session),
      ok("1", R"({"content":[{"type":"text","text":"s1"}]})"));
  // Without an id this is a notification, so it brings no answer and must leave the flag alone.
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","method":"initialize"})", session), std::nullopt);
  EXPECT_FALSE(server.sessionInitialized("s1"));
  // A failing initialize leaves the session as it was.
  EXPECT_NE(send(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})", session), std::nullopt);
  // The array params make the request fail with an error answer; the flag must not be set before
  // the params have been accepted.
  EXPECT_FALSE(server.sessionInitialized("s1"));

  const auto first = send(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", session);
  EXPECT_TRUE(server.sessionInitialized("s1"));
  // Initializing again is allowed and gives the same text as the first time.
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", session), first);
}

// Takes three sessions to different states before notifying: "a" is open but not initialized, "b"
// is initialized, and "c" was initialized and then closed. Only "b" may receive anything.
TEST(ProtocolServerTest, SessionsAttachOnceAndOnlyInitializedOnesAreNotified) {
  ProtocolServer server("s", "1");
  auto fresh = std::make_shared<FakeSession>("a");
  auto ready = std::make_shared<FakeSession>("b");
  auto gone = std::make_shared<FakeSession>("c");
  EXPECT_FALSE(server.openSession("a", fresh));
  EXPECT_FALSE(server.openSession("b", ready));
  EXPECT_FALSE(server.openSession("c", gone));
  // This has to follow openSession, because the helper checks that the server knows the session as
  // initialized.
  initialize(server, ready);
  initialize(server, gone);
  // The refused open must leave the first session attached; ready still receives both
  // notifications below.
  EXPECT_EQ(server.openSession("b", std::make_shared<FakeSession>("b")).message(), "session b is already registered");
  server.closeSession("c");
  // Closing an id that was never opened is harmless and needs no check by the caller.
  server.closeSession("never-attached");
  // The flag goes away with the session, so a closed id reads as not initialized.
  EXPECT_FALSE(server.sessionInitialized("c"));

  // Registering tools while sessions are attached sends tools/list_changed by itself, which is why
  // ready expects two notifications although notifyAllSessions is called once.
  server.registerTools({powerEntry()});
  server.notifyAllSessions("notifications/message", boost::json::object{{"z", 1}, {"_meta", {{"k", "<"}}}, {"a", 0.5}});

  EXPECT_TRUE(fresh->notifications().empty());
  EXPECT_TRUE(gone->notifications().empty());
  // Comparing the whole vector checks the order of arrival and that nothing else was queued.
  EXPECT_EQ(
      ready->notifications(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})",
          R"({"jsonrpc":"2.0","method":"notifications/message","params":{"_meta":{"k":"\u003c"},"a":0.5,"z":1}})"}));

  // Once "b" was closed, a session of that id may open again, uninitialized.
  server.closeSession("b");
  EXPECT_FALSE(server.openSession("b", std::make_shared<FakeSession>("b")));
  // A new session must not inherit the flag from the earlier holder of its id.
  EXPECT_FALSE(server.sessionInitialized("b"));
}

// A full queue must not stall the sender or fail it: notifyAllSessions returns each time and the
// surplus is lost.
TEST(ProtocolServerTest, NotifyingAFullSessionDropsWithoutWaiting) {
  ProtocolServer server("s", "1");
  auto session = std::make_shared<FakeSession>("a");
  ASSERT_FALSE(server.openSession("a", session));
  // Needed before the loop, since sessions that are not initialized get nothing. It queues nothing
  // itself, or the last entry below would not be number 99.
  initialize(server, session);
  // Offers i from 0 to 149; the queue takes 0 to 99 and refuses the remaining 50.
  for (int i = 0; i < 150; ++i) server.notifyAllSessions("n", boost::json::object{{"i", i}});
  const auto queued = session->notifications();
  ASSERT_EQ(queued.size(), 100u);
  // The last entry tells which end was dropped: 99 means the newest were refused, while dropping
  // the oldest would leave 149 here.
  EXPECT_EQ(queued.back(), R"({"jsonrpc":"2.0","method":"n","params":{"i":99}})");
}

TEST(ProtocolServerTest, NotificationsThatCannotBeWrittenAreErrors) {
  // JSON has no form for NaN, so writing fails as an error value and not as broken text.
  EXPECT_FALSE(writeNotification(Notification{"n", boost::json::object{{"x", std::nan("")}}}).ok());
  // The line break in the method name is escaped, which keeps the message on one line, and empty
  // params are still written as {}.
  EXPECT_EQ(writeNotification(Notification{"n\n", {}}).value(), R"({"jsonrpc":"2.0","method":"n\n","params":{}})");
}

// The handler calls back into the server that is running it, both to change the tool table and to
// read it.
TEST(ProtocolServerTest, NoLockIsHeldWhileAHandlerRuns) {
  ProtocolServer server("s", "1");
  // A handler that registers tools and lists them would deadlock if the tool
  // table were locked around the call.
  ToolEntry reentrant{
      ToolDefinition("reenter"), [&server](const Context& ctx, const ToolCall&) -> boost::asio::awaitable<ToolReply> {
        // Changes the table while this handler's own entry is in use, so the running call must not
        // depend on the table staying as it was.
        server.registerTools({namedTool("added", "")});
        // A nested dispatch on the same server, awaited inside the outer one. It has its own id,
        // 9, and its answer becomes the text of the outer reply.
        auto listed = co_await server.dispatch(ctx, R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})");
        co_return ToolReply{textResult(listed.value_or("")), {}};
      }};
  server.registerTools({reentrant});
  const auto reply = send(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"reenter"}})");
  // Must stop the test when there is no answer, since the next check dereferences reply.
  ASSERT_TRUE(reply.has_value());
  // The inner answer is a JSON string within the outer one, so its quotes appear escaped and the
  // search text needs the backslashes.
  EXPECT_NE(reply->find(R"(\"name\":\"added\")"), std::string::npos) << *reply;
}

// Checks that dispatchInline settles what needs no tool and hands back the rest. The run counter
// shows that no handler was started by it.
TEST(ProtocolServerTest, InlineDispatchAnswersEverythingButARunningTool) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  // Counts handler starts, which the answers alone could not show.
  std::atomic<int> runs{0};
  server.registerTools({ToolEntry{
      powerDefinition(), [&runs](const Context& ctx, const ToolCall& call) -> boost::asio::awaitable<ToolReply> {
        ++runs;
        co_return answerPower(ctx, call);
      }}});
  const Context ctx = Context::background();

  // Answered on the spot, exactly as dispatch answers them; no tool runs.
  const std::vector<std::string> inlineMessages = {
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
      R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})",
      R"({"jsonrpc":"2.0","id":3,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"missing"}})",
      R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":7}})",
      R"({"jsonrpc":"2.0","id":6,"method":"tools/call"})",
      R"({"jsonrpc":"1.0","id":7,"method":"tools/call","params":{"name":"orvik_power"}})",
      R"({"jsonrpc":"2.0","id":8,"method":)",
  };
  for (const auto& message : inlineMessages) {
    auto answer = server.dispatchInline(ctx, message);
    EXPECT_FALSE(answer.deferred) << message;
    // Compares with the full dispatch and not with fixed text, so the two paths cannot drift
    // apart. For the notification both sides are nullopt.
    EXPECT_EQ(answer.response, dispatchNow(server, ctx, message)) << message;
  }
  // Covers both calls in the loop: neither the inline path nor the full dispatch got as far as the
  // tool for these messages.
  EXPECT_EQ(runs.load(), 0);

  // A call that reaches its tool is left to be run, untouched.
  const std::string call =
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})";
  // Here the name is known and the params are valid, so the outcome is the opposite: deferred is
  // set, there is no response yet, and toolCall holds the decoded call.
  auto answer = server.dispatchInline(ctx, call);
  EXPECT_TRUE(answer.deferred);
  EXPECT_FALSE(answer.response.has_value());
  EXPECT_EQ(runs.load(), 0);
  ASSERT_TRUE(answer.toolCall);
  // Running is a separate step that the caller takes with the held call. The id 9 travels in it,
  // so the answer is complete without reading the message again.
  EXPECT_EQ(orvik::testing::runAwaitable(server.runToolCall(ctx, *answer.toolCall)),
            ok("9", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})"));
  EXPECT_EQ(runs.load(), 1);
  // The full dispatch does both steps at once and must give the same text, which raises the count
  // from 1 to 2.
  EXPECT_EQ(dispatchNow(server, ctx, call),
            ok("9", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})"));
  EXPECT_EQ(runs.load(), 2);
}

// Four threads call and list tools while a fifth registers tools and opens and closes sessions.
// The checks allow for any interleaving, so they rest only on what holds at each moment.
TEST(ProtocolServerTest, ConcurrentDispatchAndRegistration) {
  ProtocolServer server("s", "1");
  // Registered before the threads start, so t0 can be called from the first round on.
  server.registerTools({namedTool("t0", "r0")});
  auto session = std::make_shared<FakeSession>("x");
  ASSERT_FALSE(server.openSession("x", session));
  initialize(server, session);

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Mismatches are counted across the threads and judged once, after the join.
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Captures by reference, which is sound because the threads are joined before the locals go
    // out of scope.
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        const auto call = send(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t0"}})");
        // The registering thread never touches t0, so its answer must be the same in each round.
        if (call != ok("1", R"({"content":[{"type":"text","text":"r0"}]})")) ++bad;
        const auto list = send(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
        // Only the start is compared, as the number of tools listed depends on how far the other
        // thread has come. rfind with position 0 tests for a prefix, and the check on list keeps a
        // missing answer from being dereferenced.
        if (!list || list->rfind(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)", 0) != 0) ++bad;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      // The names run from t1 to t7 and come round again, so most rounds replace a tool: i = 0
      // gives t1, i = 6 gives t7, and i = 7 gives t1 again.
      server.registerTools({namedTool("t" + std::to_string(i % 7 + 1), "")});
      if (i % 10 == 0) {
        // Every tenth round attaches a session with an id of its own, s0, s10 and so on up to
        // s190, so a refusal by openSession is a real fault. These sessions are never initialized
        // and receive nothing.
        auto extra = std::make_shared<FakeSession>("s" + std::to_string(i));
        if (server.openSession(extra->id(), extra)) ++bad;
        server.closeSession(extra->id());
      }
    }
  });
  // All threads must have ended before bad, the listing and the queue are read, or the final
  // values would not be settled.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  // After 200 rounds each of the seven names has been registered, so the full listing is certain
  // however the threads were scheduled.
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
            ok("2", listing({"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"})));
  EXPECT_EQ(session->notifications().size(), 100u);  // 201 offered, the queue holds 100
}

}  // namespace
}  // namespace orvik::mcp
