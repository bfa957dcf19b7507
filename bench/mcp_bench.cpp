// Micro-benchmarks of the protocol server: the cost of answering one message
// without any transport, and of writing JSON text.
#include <benchmark/benchmark.h>

#include <string>

#include "mcp/json_writer.hpp"
#include "mcp/protocol_server.hpp"
#include "mcp/tool.hpp"

namespace {

using namespace orvik;

mcp::ProtocolServer& server() {
  static mcp::ProtocolServer* s = [] {
    auto* p = new mcp::ProtocolServer("bench", "1.0.0");
    mcp::ToolDefinition def(
        "orvik_power", mcp::withDescription("orvik power operation Orvik电源相关操作"),
        mcp::withString("operation", mcp::required(),
                        mcp::enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                        mcp::description("operation to execute on device要在设备上执行的操作")));
    p->registerTools({{def, [](const Context&, const mcp::ToolCall&) {
                         return mcp::ToolReply{mcp::ToolResult{{mcp::TextItem{.text = "led staus:on"}}}, {}};
                       }}});
    return p;
  }();
  return *s;
}

void BM_Dispatch(benchmark::State& state, std::string message) {
  auto& s = server();
  const Context ctx = Context::background();
  for (auto _ : state) benchmark::DoNotOptimize(s.dispatch(ctx, message));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Dispatch, ping, std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"));
BENCHMARK_CAPTURE(BM_Dispatch, tools_list, std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
BENCHMARK_CAPTURE(BM_Dispatch, tools_call,
                  std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power",)"
                              R"("arguments":{"operation":"query-led-status"}}})"));
BENCHMARK_CAPTURE(BM_Dispatch, unknown_method, std::string(R"({"jsonrpc":"2.0","id":4,"method":"nope"})"));

void BM_WriteString(benchmark::State& state) {
  const std::string text = "operation to execute on device要在设备上执行的操作 <&> \n\t";
  for (auto _ : state) {
    mcp::JsonWriter w;
    w.string(text);
    benchmark::DoNotOptimize(w.text());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_WriteString);

}  // namespace
