// The same messages read by the SSE form's lenient rules (no revision on the
// context) and by JSON-RPC's strict ones (a revision on the context): exact
// member names, duplicates refused, ids exact, notifications never answered.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "mcp/model/json_writer.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "support/run_awaitable.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::mcp::strict_reading_test {
namespace {

// "echo" answers with its arguments as it got them.
ToolEntry echoEntry() {
  return ToolEntry{ToolDefinition("echo"),
                   [](const Context&, const ToolCall& call) -> boost::asio::awaitable<ToolReply> {
                     // The reply text is the writer's form of the arguments, so an expected answer
                     // shows which arguments the reading let through. A message without
                     // "arguments" gives the text {}.
                     JsonWriter w;
                     w.value(call.arguments);
                     co_return ToolReply{ToolResult{{TextItem{"text", w.text()}}, false}, {}};
                   }};
}

// The id is pasted in as raw JSON, so a number is passed as 1, a missing id as null and a string
// with its own quotes. The message is pasted in unescaped too, so it must already be in its
// escaped form.
std::string err(const std::string& id, int code, const std::string& message) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) + R"(,"message":")" +
         message + R"("}})";
}

// Both id and result are raw JSON. The member order jsonrpc, id, result matters, because answers
// are compared as text and not as parsed values.
std::string ok(const std::string& id, const std::string& result) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The echo tool's result for `arguments` (written with escaped quotes).
std::string echoed(const std::string& id, const std::string& arguments) {
  // Escapes the arguments once more, since they travel as a JSON string inside the result: {"a":1}
  // becomes {\"a\":1}. Only quotes are handled, so arguments holding backslashes, control
  // characters or a "<" would not match what the writer produces.
  std::string text;
  for (char c : arguments) {
    if (c == '"') text += '\\';
    text += c;
  }
  return ok(id, R"({"content":[{"type":"text","text":")" + text + R"("}]})");
}

// The id is fixed at 1. Whatever is given as extra lands after the params value but inside the
// envelope object, so it has to begin with a comma, as in ,"Params":{"name":"nope"}.
std::string call(const std::string& params, const std::string& extra = "") {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + extra + "}";
}

// Googletest builds a new fixture for each test, so each one starts with its own server and just
// the echo tool registered.
class StrictReadingTest : public ::testing::Test {
 protected:
  // The server's member initializer has run before this body, although it is declared further
  // down, so registering here is in order. Without a tool, tools/call would not reach the argument
  // reading.
  StrictReadingTest() { server_.registerTools({echoEntry()}); }

  // The context alone selects the rules; the server and the message are the same in both modes.
  // The result is nullopt when the server gives no answer, which differs from an answer with empty
  // text.
  std::optional<std::string> dispatch(bool strict, const std::string& message) {
    Context ctx = Context::background();
    // withValue gives back a context that carries the revision, so the result must be assigned;
    // calling it alone would leave the lenient reading in force.
    if (strict) ctx = ctx.withValue(std::make_shared<RequestRevision>(RequestRevision{true, false}));
    return orvik::testing::runAwaitable(server_.dispatch(ctx, message));
  }

  ProtocolServer server_{"Orvik Mcp 🚀", "1.0.0"};
};

// The bounds are 2^53 - 1 on either side of zero, the range in which a double still tells each
// integer from its neighbours. The text is shared by the rows that refuse an id, and must match
// the server's wording exactly.
const std::string kIdRule = "id must be a string or an integer from -9007199254740991 to 9007199254740991";

// Sends each message twice to one server, first leniently and then strictly. In the lenient column
// names match in either letter case and the last match wins, so "Name":"nope" after "name":"echo"
// calls nope. The strict column ignores the odd spelling and refuses a repeated exact name.
TEST_F(StrictReadingTest, EachMessageAsEitherRuleReadsIt) {
  struct Case {
    std::string message;
    std::optional<std::string> lenient;  // nullopt: no answer
    // A strict refusal keeps the request's id when that id was readable, as with a repeated
    // "method" under id 2. When the id itself is the fault, the error carries null.
    std::optional<std::string> strict;
  };
  const std::string list = R"({"name":"echo","arguments":{"a":1}})";
  // The id rows show the numeric difference: 9007199254740993 is 2^53 + 1, which a double cannot
  // hold, so the lenient answer carries 9007199254740992 while the strict one refuses it. The
  // spellings 1e3 and 1.0 are refused strictly although their values are whole.
  const Case cases[] = {
      // Names match exactly: another letter case is an unknown member.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","Method":"tools/call","params":)" + list + "}",
       echoed("1", R"({"a":1})"), ok("1", "{}")},
      {call(list, R"(,"Params":{"name":"nope"})"), err("1", -32602, "tool 'nope' not found: tool not found"),
       echoed("1", R"({"a":1})")},
      {call(R"({"name":"echo","Name":"nope"})"), err("1", -32602, "tool 'nope' not found: tool not found"),
       echoed("1", "{}")},
      {call(R"({"name":"echo","arguments":{"operation":"query-led-status"},"Arguments":{"operation":"power-off"}})"),
       echoed("1", R"({"operation":"power-off"})"), echoed("1", R"({"operation":"query-led-status"})")},
      {R"({"JSONRPC":"2.0","id":1,"method":"ping"})", ok("1", "{}"), err("1", -32600, "Invalid JSON-RPC version")},
      // A name read that several members carry.
      {R"({"jsonrpc":"2.0","id":2,"method":"a","method":"b"})", err("2", -32601, "Method b not found"),
       err("2", -32600, "Invalid Request: duplicate member 'method'")},
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","method":"ping"})", ok("2", "{}"),
       err("2", -32600, "Invalid Request: duplicate member 'method'")},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", ok("2", "{}"),
       err("null", -32600, "Invalid Request: duplicate member 'id'")},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":3,"method":"ping"})", ok("3", "{}"),
       err("3", -32600, "Invalid Request: duplicate member 'jsonrpc'")},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{},"params":{}})", ok("3", "{}"),
       err("3", -32600, "Invalid Request: duplicate member 'params'")},
      {call(R"({"name":"echo","arguments":{"operation":"query-led-status"},"arguments":{"operation":"power-off"}})"),
       echoed("1", R"({"operation":"power-off"})"),
       err("1", -32600, "unparseable tools/call request: params.arguments: duplicate member")},
      {call(R"({"name":"echo","arguments":{"operation":"query-led-status","operation":"power-off"}})"),
       echoed("1", R"({"operation":"power-off"})"),
       err("1", -32600, "unparseable tools/call request: params.arguments: duplicate member 'operation'")},
      {call(R"({"name":"nope","name":"echo"})"), echoed("1", "{}"),
       err("1", -32600, "unparseable tools/call request: params.name: duplicate member")},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"","cursor":"ZWNobw=="}})",
       ok("4", R"({"tools":[]})"), err("4", -32600, "unparseable tools/list request: params.cursor: duplicate member")},
      {R"({"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-03-26","protocolVersion":"2025-06-18"}})",
       ok("5",
          R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"Orvik Mcp 🚀","version":"1.0.0"}})"),
       err("5", -32600, "unparseable initialize request: params.protocolVersion: duplicate member")},
      {R"({"jsonrpc":"2.0","id":6,"method":"ping","params":{"_meta":{"progressToken":{"a":1,"a":2}}}})", ok("6", "{}"),
       err("6", -32600, "unparseable ping request: params._meta.progressToken: duplicate member 'a'")},
      // Ids.
      {R"({"jsonrpc":"2.0","id":9007199254740991,"method":"ping"})", ok("9007199254740991", "{}"),
       ok("9007199254740991", "{}")},
      {R"({"jsonrpc":"2.0","id":-9007199254740991,"method":"ping"})", ok("-9007199254740991", "{}"),
       ok("-9007199254740991", "{}")},
      {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})", ok("9007199254740992", "{}"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", ok("1000", "{}"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"2.0","id":1.0,"method":"ping"})", ok("1", "{}"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"2.0","id":"x","method":"ping"})", ok(R"("x")", "{}"), ok(R"("x")", "{}")},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})", ok("true", "{}"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", ok(R"({"a":1})", "{}"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"echo"}})", std::nullopt,
       err("null", -32600, "Invalid Request: " + kIdRule)},
      {R"({"jsonrpc":"1.0","id":1.5,"method":"ping"})", err("1.5", -32600, "Invalid JSON-RPC version"),
       err("null", -32600, "Invalid Request: " + kIdRule)},
      // Notifications (no "id" member) are never answered.
      {R"({"jsonrpc":"2.0","method":"notifications/x","params":[]})",
       err("null", -32700, "Failed to parse notification"), std::nullopt},
      {R"({"jsonrpc":"1.0","method":"notifications/x"})", err("null", -32600, "Invalid JSON-RPC version"),
       std::nullopt},
      {R"({"jsonrpc":"2.0","method":1})", err("null", -32700, "Failed to parse message"), std::nullopt},
      {R"({"jsonrpc":"2.0","method":"a","method":"b","params":{"x":1e400}})",
       err("null", -32700, "Failed to parse notification"), std::nullopt},
      {"{}", err("null", -32600, "Invalid JSON-RPC version"), std::nullopt},
      {R"({"jsonrpc":"2.0","ID":1,"method":"ping"})", ok("1", "{}"), std::nullopt},
      // Not a message at all: the same for both.
      {"null", err("null", -32600, "Invalid JSON-RPC version"), err("null", -32600, "Invalid JSON-RPC version")},
      {"[1]", err("null", -32700, "Failed to parse message"), err("null", -32700, "Failed to parse message")},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", err("null", -32700, "Failed to parse message"),
       err("null", -32700, "Failed to parse message")},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports all differing rows; the
  // streamed mode and message tell which row and which reading failed.
  for (const auto& c : cases) {
    EXPECT_EQ(dispatch(false, c.message), c.lenient) << "lenient: " << c.message;
    EXPECT_EQ(dispatch(true, c.message), c.strict) << "strict: " << c.message;
  }
}

// Looks at the server's answer before it becomes text, where the variant's alternative says
// whether there is nothing to send, an error, or a tool call still to be run.
TEST_F(StrictReadingTest, TheTypedAnswersCarryWhatTheStrictReadingTook) {
  const Context strict =
      Context::background().withValue(std::make_shared<RequestRevision>(RequestRevision{true, false}));
  // A notification, whatever it holds, is no answer at all.
  for (std::string_view message : {R"({"jsonrpc":"1.0","method":"n","params":[]})", R"({"method":"n","method":"m"})"}) {
    // The first message has a wrong version and array params, the second lacks a version and
    // repeats "method". With no "id" member both still end as NoAnswer, so that rule outranks the
    // other checks.
    EXPECT_TRUE(std::holds_alternative<NoAnswer>(server_.answer(strict, message))) << message;
  }
  // Refusals are error answers, never deferred.
  Answer refused = server_.answer(strict, std::string_view(R"({"jsonrpc":"2.0","id":null,"method":"tools/call"})"));
  // This must stop the test on failure, because std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<ErrorAnswer>(refused));
  EXPECT_EQ(std::get<ErrorAnswer>(refused).code, -32600);
  // A call that reaches its tool holds the exact arguments and the id as an integer.
  Answer answer = server_.answer(
      strict,
      std::string_view(
          R"({"jsonrpc":"2.0","id":9007199254740991,"method":"tools/call","params":{"name":"echo","Arguments":{"x":1},"arguments":{"y":2}}})"));
  // The pointer refers into answer, so answer has to stay alive and unassigned until runToolCall
  // below is done with it.
  auto* pending = std::get_if<PendingToolCall>(&answer);
  ASSERT_TRUE(pending);
  // The kind is checked before the value is read, as get_int64 does no conversion. It also matters
  // by itself: this id fits a double exactly, so comparing values alone would not show that it was
  // kept as an integer.
  ASSERT_TRUE(pending->id.is_int64());
  EXPECT_EQ(pending->id.get_int64(), 9007199254740991);
  // A size of one shows that "Arguments" was neither merged into "arguments" nor put in its place.
  EXPECT_EQ(pending->call.arguments.size(), 1u);
  EXPECT_TRUE(pending->call.arguments.contains("y"));
  EXPECT_EQ(responseJson(orvik::testing::runAwaitable(server_.runToolCall(strict, *pending))),
            echoed("9007199254740991", R"({"y":2})"));
}

}  // namespace
}  // namespace orvik::mcp::strict_reading_test
