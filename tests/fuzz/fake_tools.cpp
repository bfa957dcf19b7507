/*
 * Gives the fuzz entry points plain blocking calls over the server's coroutines. dispatchNow and
 * runToolCallNow each hand a coroutine to runHere, which drives it on the calling thread and
 * returns its result or rethrows its exception. Since that call blocks to the end, arguments
 * passed by reference or view outlive the coroutine.
 */
#include "fake_tools.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <utility>

#include "mcp/model/json_writer.hpp"

namespace orvik::fuzz {
namespace {

namespace asio = boost::asio;
using namespace orvik::mcp;

asio::awaitable<ToolReply> echo(const Context&, const ToolCall& call) {
  // Only a key's presence counts, and "throw" is tested before "fail": {"fail":1,"throw":false}
  // throws.
  if (call.arguments.contains("throw")) throw std::runtime_error("echo threw");
  if (call.arguments.contains("fail")) co_return ToolReply{std::nullopt, Error("echo failed")};
  JsonWriter w;
  w.value(call.arguments);
  // Presence decides here too, so {"isError":false} still gives an error result.
  co_return ToolReply{ToolResult{{TextItem{"text", w.text()}}, call.arguments.contains("isError")}, {}};
}

asio::awaitable<ToolReply> power(const Context&, const ToolCall& call) {
  const auto* op = call.arguments.if_contains("operation");
  if (op == nullptr || !op->is_string()) co_return ToolReply{ToolResult{{TextItem{"text", "no operation"}}, true}, {}};
  co_return ToolReply{ToolResult{{TextItem{"text", std::string(op->get_string())}}}, {}};
}

// Runs `work` on an io_context of this thread until it completes.
template <class T>
T runHere(asio::awaitable<T> work) {
  static asio::io_context ioc;
  auto done = asio::co_spawn(ioc, std::move(work), asio::use_future);
  // A run() that ran out of work leaves the context stopped; without this, the next call's run()
  // would return at once and get() would wait forever.
  ioc.restart();
  ioc.run();
  return done.get();
}

}  // namespace

std::vector<ToolEntry> fakeTools() {
  return {
      ToolEntry{ToolDefinition("echo", withDescription("echo"), withString("text", required())), echo},
      ToolEntry{ToolDefinition("orvik_power", withDescription("power"),
                               withString("operation", required(), enumOf({"power-off", "reboot", "led-on"}))),
                power},
  };
}

std::optional<std::string> dispatchNow(ProtocolServer& server, const Context& ctx, std::string_view message) {
  return runHere(server.dispatch(ctx, message));
}

std::optional<std::string> runToolCallNow(ProtocolServer& server, const Context& ctx, PendingToolCall& pending) {
  return responseJson(runHere(server.runToolCall(ctx, pending)));
}

std::optional<std::string> inlineJson(const Answer& answer) {
  if (const auto* e = std::get_if<ErrorAnswer>(&answer)) return e->json;
  if (const auto* r = std::get_if<ResultAnswer>(&answer)) return r->json;
  return std::nullopt;
}

}  // namespace orvik::fuzz
