// Micro-benchmarks of the hot pure code: answering one message without any
// transport, writing the tools/list and tools/call documents, session ids.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <string>

#include "mcp/model/json_writer.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/session_id.hpp"
#include "mcp/model/tool.hpp"

namespace {

using namespace orvik;

// Used both for the tool the shared server registers and for the tools/list writing benchmark, so
// the two work on the same definition.
mcp::ToolDefinition powerTool() {
  return mcp::ToolDefinition(
      "orvik_power", mcp::withDescription("orvik power operation Orvik电源相关操作"),
      mcp::withString("operation", mcp::required(),
                      mcp::enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                      mcp::description("operation to execute on device要在设备上执行的操作")));
}

// Built on first use and then shared by the dispatch benchmarks, so its construction falls outside
// their timed loops. It is never deleted, which avoids any question of destruction order at exit.
// The handler returns a fixed text at once, so a tools/call measures the protocol work and not a
// device.
mcp::ProtocolServer& server() {
  static mcp::ProtocolServer* s = [] {
    auto* p = new mcp::ProtocolServer("Orvik Mcp 🚀", "1.0.0");
    p->registerTools({{powerTool(), [](const Context&, const mcp::ToolCall&) -> boost::asio::awaitable<mcp::ToolReply> {
                         co_return mcp::ToolReply{mcp::ToolResult{{mcp::TextItem{.text = "led staus:on"}}}, {}};
                       }}});
    return p;
  }();
  return *s;
}

// Each message answered by a coroutine on one thread, as an I/O thread does.
void BM_Dispatch(benchmark::State& state, std::string message) {
  auto& s = server();
  const Context ctx = Context::background();
  boost::asio::io_context ioc;
  std::optional<std::string> answer;
  for (auto _ : state) {
    // The lambda captures answer, s, ctx and message by reference; that holds because run()
    // returns only when the coroutine is done, within the same iteration. The time therefore
    // includes spawning the coroutine and running the loop, not just dispatch.
    boost::asio::co_spawn(
        ioc, [&]() -> boost::asio::awaitable<void> { answer = co_await s.dispatch(ctx, message); },
        boost::asio::detached);
    ioc.run();
    // An io_context that has run out of work is stopped, and without restart() the next run()
    // would return at once without answering anything.
    ioc.restart();
    benchmark::DoNotOptimize(answer);
  }
  // One message per iteration, so the items per second reported are messages per second.
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Dispatch, initialize,
                  std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":)"
                              R"("2024-11-05","capabilities":{},"clientInfo":{"name":"bench","version":"1.0.0"}}})"));
BENCHMARK_CAPTURE(BM_Dispatch, ping, std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
BENCHMARK_CAPTURE(BM_Dispatch, tools_list, std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
BENCHMARK_CAPTURE(BM_Dispatch, tools_call,
                  std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power",)"
                              R"("arguments":{"operation":"query-led-status"}}})"));
// Well-formed JSON-RPC that names no known method, so it costs a full parse before the refusal,
// unlike the truncated text of parse_error.
BENCHMARK_CAPTURE(BM_Dispatch, unknown_method, std::string(R"({"jsonrpc":"2.0","id":4,"method":"nope"})"));
// Having no id is what makes this a notification.
BENCHMARK_CAPTURE(BM_Dispatch, notification, std::string(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
BENCHMARK_CAPTURE(BM_Dispatch, parse_error, std::string(R"({"jsonrpc":"2.0","id":5,"method":)"));

// The I/O thread's share of a tool call: everything up to the handler.
void BM_DispatchInlineDeferred(benchmark::State& state) {
  auto& s = server();
  const Context ctx = Context::background();
  const std::string message = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power",)"
                              R"("arguments":{"operation":"query-led-status"}}})";
  // No io_context is involved: the iteration ends when answer() returns, and nothing here runs a
  // coroutine it may hand back.
  for (auto _ : state) benchmark::DoNotOptimize(s.answer(ctx, std::string_view(message)));
}
BENCHMARK(BM_DispatchInlineDeferred);

void BM_WriteToolsListResult(benchmark::State& state) {
  // Built outside the loop so that only the writing is timed; each iteration starts with a fresh
  // writer, whose set-up does count.
  const mcp::ToolDefinition def = powerTool();
  std::size_t bytes = 0;
  for (auto _ : state) {
    mcp::JsonWriter w;
    w.beginObject().key("tools").beginArray();
    // Found through its arguments' namespace, orvik::mcp, which the using directive above does not
    // open.
    writeToolDocument(w, def);
    w.endArray().endObject();
    // Each iteration writes the same document, so the last size times the iterations gives the
    // total output.
    bytes = w.text().size();
    benchmark::DoNotOptimize(w.text());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_WriteToolsListResult);

void BM_WriteToolCallResult(benchmark::State& state) {
  const mcp::ToolResult result{{mcp::TextItem{.text = "led staus:on"}}};
  for (auto _ : state) {
    mcp::JsonWriter w;
    writeToolResult(w, result);
    benchmark::DoNotOptimize(w.text());
  }
}
BENCHMARK(BM_WriteToolCallResult);

void BM_NewSessionId(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(mcp::newSessionId());
}
BENCHMARK(BM_NewSessionId);

void BM_WriteString(benchmark::State& state) {
  // Mixes plain ASCII, multi-byte UTF-8, HTML signs and two control characters that JSON requires
  // to be escaped, so the writer meets more than its simplest case.
  const std::string text = "operation to execute on device要在设备上执行的操作 <&> \n\t";
  for (auto _ : state) {
    mcp::JsonWriter w;
    w.string(text);
    benchmark::DoNotOptimize(w.text());
  }
  // Counts input bytes, before escaping, whereas BM_WriteToolsListResult counts output bytes.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteString);

}  // namespace
