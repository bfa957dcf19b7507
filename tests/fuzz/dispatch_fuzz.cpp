// libFuzzer entry point for the protocol server's dispatch. Any bytes are one
// JSON-RPC message for a session; two tools are registered whose handlers
// return at once (an "echo" that answers, fails or throws as its arguments
// say, and a power-like tool with an enum argument). Invariants:
// - every answer is one strict JSON object with "jsonrpc":"2.0", an "id", and
//   exactly one of "result" and "error";
// - a "result" answers only a served method;
// - dispatchInline defers exactly the tool calls that reach a tool, answering
//   nothing for them, and otherwise answers as dispatch does.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "mcp/json_reader.hpp"
#include "mcp/json_writer.hpp"
#include "mcp/protocol_server.hpp"

namespace {

using namespace orvik::mcp;
using orvik::fuzz::check;

class FuzzSession : public Session {
 public:
  const std::string& id() const override { return id_; }
  bool offerNotification(Notification) override { return true; }
  void markInitialized() override { initialized_ = true; }
  bool initialized() const override { return initialized_; }

 private:
  std::string id_ = "00000000-0000-4000-8000-000000000000";
  std::atomic<bool> initialized_{false};
};

// Answers with its arguments written as JSON; "fail" in the arguments makes
// it return an error, "throw" makes it throw.
boost::asio::awaitable<ToolReply> echo(const orvik::Context&, const ToolCall& call) {
  if (call.arguments.contains("throw")) throw std::runtime_error("echo threw");
  if (call.arguments.contains("fail")) co_return ToolReply{std::nullopt, orvik::Error("echo failed")};
  JsonWriter w;
  w.value(call.arguments);
  co_return ToolReply{ToolResult{{TextItem{"text", w.text()}}, call.arguments.contains("isError")}, {}};
}

boost::asio::awaitable<ToolReply> power(const orvik::Context&, const ToolCall& call) {
  const auto* op = call.arguments.if_contains("operation");
  if (op == nullptr || !op->is_string()) co_return ToolReply{ToolResult{{TextItem{"text", "no operation"}}, true}, {}};
  co_return ToolReply{ToolResult{{TextItem{"text", std::string(op->get_string())}}}, {}};
}

ProtocolServer& server() {
  static ProtocolServer* s = [] {
    auto* p = new ProtocolServer("fuzz", "0");
    p->registerTools({
        ToolEntry{ToolDefinition("echo", withDescription("echo"), withString("text", required())), echo},
        ToolEntry{ToolDefinition("orvik_power", withDescription("power"),
                                 withString("operation", required(), enumOf({"power-off", "reboot", "led-on"}))),
                  power},
    });
    return p;
  }();
  return *s;
}

// Dispatch on this thread, as an I/O thread runs it.
std::optional<std::string> dispatchNow(const orvik::Context& ctx, std::string_view message) {
  static boost::asio::io_context ioc;
  std::optional<std::string> answer;
  boost::asio::co_spawn(
      ioc, [&]() -> boost::asio::awaitable<void> { answer = co_await server().dispatch(ctx, message); },
      boost::asio::detached);
  ioc.run();
  ioc.restart();
  return answer;
}

bool servedMethod(std::string_view m) {
  return m == "initialize" || m == "ping" || m == "tools/list" || m == "tools/call";
}

// The "method" of the message by the reading rules; empty when unreadable.
std::string methodOf(std::string_view message) {
  auto root = parseJson(message);
  if (!root) return {};
  auto reader = ObjectReader::of(&*root);
  std::string method;
  if (!reader || reader->readString("method", method)) return {};
  return method;
}

void checkAnswer(const std::string& answer, std::string_view message) {
  boost::json::parse_options strict;
  strict.max_depth = 100000;
  boost::system::error_code ec;
  const boost::json::value v = boost::json::parse(answer, ec, {}, strict);
  check(!ec, "answer is not strict JSON", answer);
  const auto* object = v.if_object();
  check(object != nullptr, "answer is not an object", answer);
  const auto* version = object->if_contains("jsonrpc");
  check(version != nullptr && version->is_string() && version->get_string() == "2.0", "answer lacks jsonrpc 2.0",
        answer);
  check(object->contains("id"), "answer lacks an id", answer);
  const bool hasResult = object->contains("result");
  check(hasResult != object->contains("error"), "answer needs exactly one of result and error", answer);
  if (hasResult) check(servedMethod(methodOf(message)), "result for a method that is not served", answer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto session = std::make_shared<FuzzSession>();
  const std::string_view message = orvik::fuzz::asText(data, size);
  const auto ctx = orvik::Context::background().withValue<Session>(session);

  const auto inlineAnswer = server().dispatchInline(ctx, message);
  const auto answer = dispatchNow(ctx, message);
  if (inlineAnswer.deferred) {
    check(!inlineAnswer.response, "a deferred message was answered inline");
    check(answer.has_value(), "a deferred tool call got no answer from dispatch");
    check(methodOf(message) == "tools/call", "a message other than a tool call was deferred");
  } else {
    check(inlineAnswer.response == answer, "dispatchInline and dispatch answer differently",
          inlineAnswer.response.value_or("(none)") + " / " + answer.value_or("(none)"));
  }
  if (answer) checkAnswer(*answer, message);
  return 0;
}
