/*
 * Checks the exact text a ProtocolServer answers with, and what it does around answering: listing
 * and running tools, sending notifications and working from several threads. Tests register tools
 * from the helper factories and pass JSON text to send or dispatchNow, which run dispatch to its
 * end and return the response or nothing. Some call answer directly, which classifies a message
 * without running a tool and leaves a PendingToolCall for runToolCall. Sessions are modelled
 * outside the server: listen attaches a FakeSession as a listener, and initialize marks it ready,
 * so that it starts to queue notifications.
 */
#include "mcp/protocol/protocol_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "mcp/model/json_writer.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/protocol/request_context.hpp"
#include "support/run_awaitable.hpp"

namespace orvik::mcp {
namespace {

// A client session as a transport keeps one: its id, whether its client
// completed the handshake (an initialize answered with `initialized`), and a
// notification queue that holds at most 100 entries.
class FakeSession {
 public:
  explicit FakeSession(std::string id) : id_(std::move(id)) {}
  const std::string& id() const { return id_; }
  std::atomic<bool> initialized{false};
  // A full queue refuses the newcomer and keeps what it has, so after 150 offers the first 100
  // remain in their order.
  bool offerNotification(Notification n) {
    std::lock_guard lock(mu_);
    if (queue_.size() >= 100) return false;
    queue_.push_back(std::move(n));
    return true;
  }
  // Returns the queue as JSON text, oldest first, built under the lock so that other threads may
  // go on offering. Calling value() relies on each queued notification being writable; one holding
  // NaN would not be.
  std::vector<std::string> notifications() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& n : queue_) out.push_back(writeNotification(n).value());
    return out;
  }

 private:
  std::string id_;
  mutable std::mutex mu_;
  std::deque<Notification> queue_;
};

// The tests expect the server not to enforce the enum: operations outside it, such as fail or
// throw, still reach the handler. Its order is kept in the listing, so rearranging the values
// changes the expected text.
ToolDefinition powerDefinition() {
  return ToolDefinition(
      "orvik_power", withDescription("orvik power operation Orvik电源相关操作"),
      withString("operation", required(), enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                 description("operation to execute on device要在设备上执行的操作")));
}

ToolResult textResult(std::string text, bool isError = false) {
  return ToolResult{{TextItem{"text", std::move(text)}}, isError};
}

// A stand-in for the power tool: its behaviour is chosen by "operation".
ToolReply answerPower(const Context& ctx, const ToolCall& call) {
  const auto* op = call.arguments.if_contains("operation");
  // Missing or non-string operations become empty and end in the echo, as does any name not listed
  // below.
  const std::string operation = op != nullptr && op->is_string() ? std::string(op->get_string()) : "";
  if (operation == "reboot") return {textResult("operation success 操作成功"), {}};
  // Holds both a result and an Error; the Error wins, so the client gets -32603 with "box down"
  // and the result's text is dropped.
  if (operation == "fail") return {textResult("operation failed 操作失败:box down", true), Error("box down")};
  if (operation == "error-only") return {std::nullopt, Error("unsupport operation")};
  // Neither a result nor an Error counts as success and is written with an empty content array.
  if (operation == "nothing") return {};
  if (operation == "flagged") return {textResult("bad", true), {}};
  // The server turns the exception into -32603 and puts the tool's name before its text: tool
  // 'orvik_power' failed: boom.
  if (operation == "throw") throw std::runtime_error("boom");
  if (operation == "session") {
    auto origin = ctx.value<RequestOrigin>();
    return {textResult(origin ? origin->sessionId : "no session"), {}};
  }
  // Echo the decoded call so tests can see what the tool was given.
  JsonWriter w;
  w.beginObject().key("method").string(call.method).key("name").string(call.name);
  // Members come out sorted and numbers as doubles: {"n":1.0,"o":{"z":[true,null],"a":"x"}} is
  // echoed as {"n":1,"o":{"a":"x","z":[true,null]}}.
  w.key("arguments").value(call.arguments);
  // Holds the progress token alone, so a token t1 is echoed as "meta":"t1" and an empty _meta
  // leaves this unset.
  if (call.meta) w.key("meta").value(*call.meta);
  w.endObject();
  return {textResult(w.text()), {}};
}

// Gives the plain function the coroutine form that ToolEntry takes. The parameters are references,
// so the caller must keep the context and the call alive until the coroutine is done.
boost::asio::awaitable<ToolReply> powerHandler(const Context& ctx, const ToolCall& call) {
  co_return answerPower(ctx, call);
}

ToolEntry powerEntry() { return ToolEntry{powerDefinition(), powerHandler}; }

std::optional<std::string> dispatchNow(ProtocolServer& server, const Context& ctx, const std::string& message) {
  return orvik::testing::runAwaitable(server.dispatch(ctx, message));
}

// No RequestRevision is put in the context, so answers obtained through here have the SSE form:
// protocol version 2024-11-05 and tools in their original shape. The origin is added only when a
// session is given.
std::optional<std::string> send(ProtocolServer& server, const std::string& message,
                                std::shared_ptr<FakeSession> session = nullptr) {
  Context ctx = Context::background();
  if (session) ctx = ctx.withValue(std::make_shared<RequestOrigin>(RequestOrigin{session->id(), "test", "127.0.0.1"}));
  return dispatchNow(server, ctx, message);
}

// Offers the server's notifications to `session` while it is initialized,
// as a transport does for the sessions it owns.
std::uint64_t listen(ProtocolServer& server, const std::shared_ptr<FakeSession>& session) {
  // The listener holds the session by shared_ptr, so the session lives at least as long as its
  // registration. The result of offerNotification is ignored: what a full queue refuses is lost.
  // The returned id is what removes the listener.
  return server.addNotificationListener([session](const Notification& n) {
    if (session->initialized) session->offerNotification(n);
  });
}

// Has the server answer a real initialize request, then records the success on the session, since
// the context names no session. ASSERT_TRUE needs a void function and leaves only this one when it
// fails, so the calling test would go on with an uninitialized session.
void initialize(ProtocolServer& server, const std::shared_ptr<FakeSession>& session) {
  Answer answer = server.answer(Context::background(), R"({"jsonrpc":"2.0","id":0,"method":"initialize"})");
  const auto* result = std::get_if<ResultAnswer>(&answer);
  ASSERT_TRUE(result != nullptr && result->initialized);
  session->initialized = true;
}

// The kind of an answer, for comparing.
std::string kindOf(const Answer& a) {
  if (std::holds_alternative<NoAnswer>(a)) return "none";
  if (std::holds_alternative<PendingToolCall>(a)) return "tool call";
  if (const auto* e = std::get_if<ErrorAnswer>(&a)) return "error " + std::to_string(e->code);
  // std::get throws for an alternative not tested above, so a new kind of answer can't pass as a
  // result.
  return std::get<ResultAnswer>(a).initialized ? "result, initialized" : "result";
}

struct Exchange {
  std::string message;
  std::optional<std::string> response;  // nullopt: no response at all
};

// The id and message are pasted as raw JSON, so the caller writes them as they appear on the wire:
// "a" with its quotes, null for an unknown id, and the escapes of a message already applied. For
// example, id 3, code -32603 and "box down" give
// {"jsonrpc":"2.0","id":3,"error":{"code":-32603,"message":"box down"}}.
std::string err(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"("}})";
}

// As with err, both arguments are raw JSON; the id must be in its rewritten form, 7 for a request
// that sent 7.0.
std::string ok(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

constexpr const char* kInitializeResult =
    R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}})";

// One server answers the whole table. No row changes the server's tools, so rows can be added or
// moved without affecting others. The comparison is of exact text, including the order of members.
TEST(ProtocolServerTest, MessagesAndTheirExactResponses) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  server.registerTools({powerEntry()});

  // Ids are read as JSON values and written anew: 7.0 returns as 7, -2.50 as -2.5, object members
  // are sorted, and <, >, & and U+2028 are escaped. Member names match in either case, so "Id" and
  // "NAME" are accepted, but method and tool names must match exactly. When params is repeated in
  // another case, a later null clears what an earlier object held, which is why the ping with a
  // bad _meta followed by "Params":null succeeds.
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
  // The code tells how far a message got: -32700 for text or an envelope that can't be read,
  // -32600 for a wrong version or wrongly typed params, -32601 for a method not served, -32602 for
  // a bad cursor or unknown tool, and -32603 for a tool that failed. The id can be returned only
  // from a readable envelope, so -32700 comes with null.
  for (const auto& e : table) {
    EXPECT_EQ(send(server, e.message), e.response) << e.message;
  }
}

TEST(ProtocolServerTest, TheRequestsRevisionShapesTheAnswers) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  server.registerTools({powerEntry()});
  const auto negotiated = std::make_shared<RequestRevision>(RequestRevision{true, false});
  const auto stateless = std::make_shared<RequestRevision>(RequestRevision{true, true});
  struct Case {
    std::shared_ptr<RequestRevision> revision;  // null: the SSE form
    std::string message;
    std::string response;
  };
  const auto init = [](const std::string& asked) {
    return R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")" + asked + R"("}})";
  };
  const auto initialized = [](const std::string& answered) {
    return ok("1", R"({"protocolVersion":")" + answered +
                       R"(","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}})");
  };
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})";
  // With a negotiated revision the server accepts 2025-06-18 and 2025-03-26 as asked, but offers
  // 2025-11-25 when asked for 2024-11-05 or for nothing. Without a revision it stays at
  // 2024-11-05. Stateless requests have neither initialize nor ping, and the result of their tool
  // call begins with resultType.
  const Case cases[] = {
      {nullptr, init("2025-06-18"), initialized("2024-11-05")},
      {negotiated, init("2025-06-18"), initialized("2025-06-18")},
      {negotiated, init("2025-03-26"), initialized("2025-03-26")},
      {negotiated, init("2024-11-05"), initialized("2025-11-25")},
      {negotiated, R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", initialized("2025-11-25")},
      {negotiated, R"({"jsonrpc":"2.0","id":2,"method":"server/discover"})",
       err("2", -32601, "Method server/discover not found")},
      {stateless, init("2025-06-18"), err("1", -32601, "Method initialize not found")},
      {stateless, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", err("2", -32601, "Method ping not found")},
      {negotiated, R"({"jsonrpc":"2.0","id":2,"method":"ping"})", ok("2", "{}")},
      {nullptr, call, ok("3", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})")},
      {stateless, call,
       ok("3", R"({"resultType":"complete","content":[{"type":"text","text":"operation success 操作成功"}]})")},
  };
  for (const auto& c : cases) {
    Context ctx = Context::background();
    // withValue returns a new context, so the assignment is needed; each case starts from a bare
    // one so that no revision carries over.
    if (c.revision) ctx = ctx.withValue(c.revision);
    EXPECT_EQ(dispatchNow(server, ctx, c.message), c.response) << c.message;
  }
}

// Each revision gets the tool documents it defines: the original form
// without a revision (the SSE form) and before 2025-03-26, annotations from
// 2025-03-26, a title beside the name from 2025-06-18; results keep their form.
TEST(ProtocolServerTest, TheRequestsRevisionChoosesTheToolDocumentsForm) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
  ToolDefinition described = powerDefinition();
  // One title feeds two places: annotations.title from 2025-03-26, and a title after the name as
  // well from 2025-06-18.
  described.apply(withTitle("Orvik power control"));
  // The flags come out as readOnlyHint true, destructiveHint false, idempotentHint true and
  // openWorldHint false. The original form doesn't take them up: it still writes destructiveHint
  // and openWorldHint as true, so the two forms can't be confused.
  described.apply(withAnnotations(ToolHints{"", true, false, true, false}));
  server.registerTools({ToolEntry{described, powerHandler}});
  const auto revision = [](std::string_view version, bool stateless = false) {
    return std::make_shared<RequestRevision>(RequestRevision{true, stateless, version});
  };
  // The members every form shares, without braces: each form puts its annotations in front, and
  // the titled one adds its title behind. Neighbouring literals join into one string.
  const std::string rest =
      R"("description":"orvik power operation Orvik电源相关操作",)"
      R"("inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作",)"
      R"("enum":["power-off","reboot","query-led-status","led-off","led-on"],"type":"string"}},"required":["operation"]},)"
      R"("name":"orvik_power")";
  const std::string original = R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)" + rest + "}";
  const std::string annotations =
      R"({"annotations":{"title":"Orvik power control","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},)";
  const std::string annotated = annotations + rest + "}";
  const std::string titled = annotations + rest + R"(,"title":"Orvik power control"})";
  const std::string list = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
  const std::string call =
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})";
  // Has the closing brace of the result but not the opening one, so that the stateless case can
  // put resultType in front; "{" + success is the plain result.
  const std::string success = R"("content":[{"type":"text","text":"operation success 操作成功"}]})";
  struct Case {
    std::shared_ptr<RequestRevision> revision;  // null: the SSE form
    std::string message;
    std::string response;
  };
  // An empty version gets the same documents as none. The stateless list also carries ttlMs and
  // cacheScope, which the stateless call doesn't.
  const Case cases[] = {
      {nullptr, list, ok("2", R"({"tools":[)" + original + "]}")},
      {revision(""), list, ok("2", R"({"tools":[)" + original + "]}")},
      {revision("2024-11-05"), list, ok("2", R"({"tools":[)" + original + "]}")},
      {revision("2025-03-26"), list, ok("2", R"({"tools":[)" + annotated + "]}")},
      {revision("2025-06-18"), list, ok("2", R"({"tools":[)" + titled + "]}")},
      {revision("2025-11-25"), list, ok("2", R"({"tools":[)" + titled + "]}")},
      {revision("2026-07-28", true), list,
       ok("2", R"({"resultType":"complete","tools":[)" + titled + R"(],"ttlMs":600000,"cacheScope":"public"})")},
      {nullptr, call, ok("3", "{" + success)},
      {revision("2025-11-25"), call, ok("3", "{" + success)},
      {revision("2026-07-28", true), call, ok("3", R"({"resultType":"complete",)" + success)},
  };
  for (const auto& c : cases) {
    Context ctx = Context::background();
    if (c.revision) ctx = ctx.withValue(c.revision);
    EXPECT_EQ(dispatchNow(server, ctx, c.message), c.response)
        << (c.revision ? std::string(c.revision->version) : "SSE") << " " << c.message;
  }
}

// Spells out both responses in full, without the ok helper, so a mistake in that helper can't hide
// one in the server.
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

TEST(ProtocolServerTest, DeeplyNestedIdsComeBackUpToTheDepthLimit) {
  ProtocolServer server("s", "1");
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The envelope object is one level; the id adds the rest.
  const std::string deepest = nested(9999);
  // 9999 levels in the id and one for the envelope make 10000, the deepest that is accepted. One
  // more fails the whole parse before an id is known, so the error carries null, not the id.
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","method":"ping","id":)" + deepest + "}"), ok(deepest, "{}"));
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(10000) + "}"),
            err("null", -32700, "Failed to parse message"));
}

// The gate comes before params are read: a string for params, or an array for arguments, would be
// -32600 with tools registered but gives -32601 here. The capabilities are empty for the same
// reason, where a server with tools lists them.
TEST(ProtocolServerTest, WithoutToolsTheToolMethodsAreNotSupported) {
  ProtocolServer server("s", "1");
  const Exchange table[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       ok("1", R"({"protocolVersion":"2024-11-05","capabilities":{},"serverInfo":{"name":"s","version":"1"}})")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":"bad"})", err("1", -32601, "tools not supported")},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"arguments":[]}})",
       err("1", -32601, "tools not supported")},
  };
  for (const auto& e : table) EXPECT_EQ(send(server, e.message), e.response) << e.message;
}

ToolEntry namedTool(const std::string& name, const std::string& reply) {
  // The reply is captured by value because the handler outlives this call. In a lambda coroutine
  // the captures stay in the closure, not in the coroutine's frame, so the stored handler must
  // exist for as long as a call to it is running.
  return ToolEntry{ToolDefinition(name), [reply](const Context&, const ToolCall&) -> boost::asio::awaitable<ToolReply> {
                     co_return ToolReply{textResult(reply), {}};
                   }};
}

// Expected result for tools made by namedTool, which have no description or properties, so the
// schema is just its type. The caller gives the names in the order they must be listed; they
// aren't escaped.
std::string listing(std::initializer_list<const char*> names) {
  std::string out = R"({"tools":[)";
  bool first = true;
  for (const char* n : names) {
    if (!first) out += ",";
    first = false;
    out += R"({"annotations":{"destructiveHint":true,"openWorldHint":true},"inputSchema":{"type":"object"},"name":")";
    out += n;
    out += R"("})";
  }
  return out + "]}";
}

TEST(ProtocolServerTest, ListingIsSortedAndResumesAfterTheCursor) {
  ProtocolServer server("s", "1");
  // "B" < "a" < "b" byte-wise; "é" (0xC3 0xA9) sorts after ASCII.
  server.registerTools({namedTool("b", "old"), namedTool("é", ""), namedTool("a", "")});
  // The second registration adds to the first instead of replacing it, except that b is
  // overwritten: four tools remain, and b answers "new".
  server.registerTools({namedTool("B", ""), namedTool("b", "new")});
  // The cursor is a position in the order and need not name a tool: listing resumes with the first
  // name that sorts after it, and gives an empty array when none does. The reported byte is where
  // decoding stops: 2 in YQ, where the input ends without its padding; 1 in Y===, where padding
  // comes too soon; 4 in YQ==YQ==, where more follows complete padding.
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

TEST(ProtocolServerTest, OnlyASuccessfulInitializeRequestCompletesTheHandshake) {
  ProtocolServer server("s", "1");
  server.registerTools({powerEntry()});
  const Context ctx = Context::background();
  const struct {
    const char* message;
    const char* kind;
  } cases[] = {
      // Tools work without a handshake; a notification named "initialize"
      // changes nothing, nor does a failing initialize.
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"session"}}})",
       "tool call"},
      {R"({"jsonrpc":"2.0","method":"initialize"})", "none"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":[]})", "error -32600"},
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", "result, initialized"},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping"})", "result"},
      {R"({"jsonrpc":"2.0","id":3,"method":"resources/list"})", "error -32601"},
  };
  // answer classifies without running, so the first row yields a pending call, not the tool's
  // reply. One server takes the rows in order, and the last two show that a finished initialize
  // doesn't mark later answers as initialized.
  for (const auto& c : cases) EXPECT_EQ(kindOf(server.answer(ctx, std::string_view(c.message))), c.kind) << c.message;
  // Only a method that is not served says so.
  auto unserved = server.answer(ctx, std::string_view(R"({"jsonrpc":"2.0","id":3,"method":"nope"})"));
  ASSERT_TRUE(std::holds_alternative<ErrorAnswer>(unserved));
  EXPECT_TRUE(std::get<ErrorAnswer>(unserved).methodNotServed);
  EXPECT_EQ(std::get<ErrorAnswer>(unserved).message, "Method nope not found");
  auto invalid = server.answer(ctx, std::string_view(R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})"));
  ASSERT_TRUE(std::holds_alternative<ErrorAnswer>(invalid));
  // Here the method is served and the tool, read as an empty name, is what's missing, so the flag
  // stays false.
  EXPECT_FALSE(std::get<ErrorAnswer>(invalid).methodNotServed);
}

TEST(ProtocolServerTest, NotificationsGoToEveryListenerUntilRemoved) {
  ProtocolServer server("s", "1");
  auto fresh = std::make_shared<FakeSession>("a");
  auto ready = std::make_shared<FakeSession>("b");
  auto gone = std::make_shared<FakeSession>("c");
  // All three listen, but each stands for one case: fresh never completes the handshake, ready
  // does, and gone completes it and is then removed.
  listen(server, fresh);
  listen(server, ready);
  const auto goneListener = listen(server, gone);
  initialize(server, ready);
  initialize(server, gone);
  server.removeNotificationListener(goneListener);
  server.removeNotificationListener(12345);  // never added

  // Registering a tool sends tools/list_changed by itself, so that one is queued ahead of the
  // message sent next. Registration has to follow the setup above, or ready would miss it.
  server.registerTools({powerEntry()});
  // The nested braces make _meta an object with one member. Written out, the names are sorted by
  // byte, _meta then a then z, and the < is escaped.
  server.notifyAllSessions("notifications/message", boost::json::object{{"z", 1}, {"_meta", {{"k", "<"}}}, {"a", 0.5}});

  EXPECT_TRUE(fresh->notifications().empty());
  EXPECT_TRUE(gone->notifications().empty());
  EXPECT_EQ(
      ready->notifications(),
      (std::vector<std::string>{
          R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed","params":{}})",
          R"({"jsonrpc":"2.0","method":"notifications/message","params":{"_meta":{"k":"\u003c"},"a":0.5,"z":1}})"}));
}

TEST(ProtocolServerTest, NotificationsThatCannotBeWrittenAreErrors) {
  // JSON has no way to write NaN, so the writer returns an error instead of text.
  EXPECT_FALSE(writeNotification(Notification{"n", boost::json::object{{"x", std::nan("")}}}).ok());
  EXPECT_EQ(writeNotification(Notification{"n\n", {}}).value(), R"({"jsonrpc":"2.0","method":"n\n","params":{}})");
}

TEST(ProtocolServerTest, NoLockIsHeldWhileAHandlerRuns) {
  ProtocolServer server("s", "1");
  // A handler that registers tools and lists them would deadlock if the tool
  // table were locked around the call.
  ToolEntry reentrant{
      ToolDefinition("reenter"), [&server](const Context& ctx, const ToolCall&) -> boost::asio::awaitable<ToolReply> {
        // The tool table changes while a tool found in it is still running, and the listing that
        // follows must already show the new entry.
        server.registerTools({namedTool("added", "")});
        auto listed = co_await server.dispatch(ctx, R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})");
        co_return ToolReply{textResult(listed.value_or("")), {}};
      }};
  server.registerTools({reentrant});
  // If a lock were held across the call, this line would hang instead of failing an assertion.
  const auto reply = send(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"reenter"}})");
  ASSERT_TRUE(reply.has_value());
  EXPECT_NE(reply->find(R"(\"name\":\"added\")"), std::string::npos) << *reply;
}

TEST(ProtocolServerTest, InlineDispatchAnswersEverythingButARunningTool) {
  ProtocolServer server("Orvik Mcp 🚀", "1.0.0");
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
    Answer answer = server.answer(ctx, std::string_view(message));
    EXPECT_FALSE(std::holds_alternative<PendingToolCall>(answer)) << message;
    // Stays empty for NoAnswer, which matches the nullopt dispatch returns for a notification.
    std::optional<std::string> json;
    if (const auto* e = std::get_if<ErrorAnswer>(&answer)) json = e->json;
    if (const auto* r = std::get_if<ResultAnswer>(&answer)) json = r->json;
    EXPECT_EQ(json, dispatchNow(server, ctx, message)) << message;
  }
  // Each message has by now been through both answer and dispatch, and still no tool ran: the
  // tools/call messages fail on the version, the name or its type.
  EXPECT_EQ(runs.load(), 0);

  // A call that reaches its tool is left to be run, untouched.
  const std::string call =
      R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})";
  Answer answer = server.answer(ctx, std::string_view(call));
  // Points into answer, which must stay alive and unchanged until runToolCall is done.
  auto* pending = std::get_if<PendingToolCall>(&answer);
  EXPECT_EQ(runs.load(), 0);
  ASSERT_TRUE(pending);
  // Running the pending call and writing its answer is the second half of dispatch; the text must
  // equal what dispatch gives for the same message below.
  EXPECT_EQ(responseJson(orvik::testing::runAwaitable(server.runToolCall(ctx, *pending))),
            ok("9", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})"));
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(dispatchNow(server, ctx, call),
            ok("9", R"({"content":[{"type":"text","text":"operation success 操作成功"}]})"));
  EXPECT_EQ(runs.load(), 2);
}

TEST(ProtocolServerTest, ConcurrentDispatchAndRegistration) {
  ProtocolServer server("s", "1");
  server.registerTools({namedTool("t0", "r0")});
  auto session = std::make_shared<FakeSession>("x");
  listen(server, session);
  initialize(server, session);

  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The tool t0 is never registered again, so its reply has to stay r0 whatever the other
        // thread adds. Faults are counted in an atomic and judged after the threads have ended.
        const auto call = send(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"t0"}})");
        if (call != ok("1", R"({"content":[{"type":"text","text":"r0"}]})")) ++bad;
        const auto list = send(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // rest of the list can't be fixed, because the number of tools grows from one to eight
        // meanwhile.
        if (!list || list->rfind(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)", 0) != 0) ++bad;
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      // i % 7 + 1 cycles through 1 to 7: rounds 0 to 6 add t1 to t7, and round 7 starts to replace
      // t1 again. The table ends with eight tools however the threads interleave.
      server.registerTools({namedTool("t" + std::to_string(i % 7 + 1), "")});
      if (i % 10 == 0) {
        auto extra = std::make_shared<FakeSession>("s" + std::to_string(i));
        // Adds and removes a listener in 20 of the 200 rounds, at 0, 10 and so on to 190, while
        // other threads dispatch. The extra session is never initialized, so nothing is queued for
        // it.
        server.removeNotificationListener(listen(server, extra));
      }
    }
  });
  // The threads use this function's locals by reference, so they have to end before the totals are
  // read and before those locals go out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(send(server, R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
            ok("2", listing({"t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7"})));
  // Replacing a tool is announced like adding one: just seven of the registrations bring a new
  // name, and the queue still fills.
  EXPECT_EQ(session->notifications().size(), 100u);  // 200 offered, the queue holds 100
}

}  // namespace
}  // namespace orvik::mcp
