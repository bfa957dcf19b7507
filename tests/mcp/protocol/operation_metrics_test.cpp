/*
 * Checks how a ProtocolServer counts the messages it dispatches into a duration histogram,
 * labelled by method, tool, error and protocol revision. A message goes through dispatch with an
 * optional RequestRevision in its Context, the server reports to the OperationMetrics handed to
 * countOperations, and the tests read the outcome back from the registry's text or from one
 * histogram series. The table test builds a registry, metrics and server for each case, while the
 * other tests use the fixture's. Label lookups are also checked directly, without a server.
 */
#include "mcp/protocol/operation_metrics.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "mcp/model/protocol_revision.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "support/run_awaitable.hpp"

namespace orvik::mcp {
namespace {

constexpr std::string_view kName = "mcp_server_operation_duration_seconds";

// A tool whose reply is chosen by its "outcome" argument; "slow" takes 50 ms.
boost::asio::awaitable<ToolReply> demoTool(const Context&, const ToolCall& call) {
  const auto* outcome = call.arguments.if_contains("outcome");
  // A missing or non-string outcome reads as empty, so like any unlisted word it falls through to
  // the plain success at the end.
  const std::string o = outcome != nullptr && outcome->is_string() ? std::string(outcome->get_string()) : "";
  if (o == "flagged") co_return ToolReply{ToolResult{{TextItem{"text", "no"}}, true}, {}};
  // No result and an Error: the table expects this to be counted as -32603, the same as the
  // exception below, whereas the flagged result above is counted as tool_error.
  if (o == "error") co_return ToolReply{std::nullopt, Error("device down")};
  if (o == "throw") throw std::runtime_error("boom");
  if (o == "slow") {
    // The timer runs on the coroutine's own executor, so the wait suspends the coroutine instead
    // of blocking the thread.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
  co_return ToolReply{ToolResult{{TextItem{"text", "ok"}}, false}, {}};
}

ToolEntry demoEntry() { return ToolEntry{ToolDefinition("demo_tool", withDescription("A demo.")), demoTool}; }

class OperationMetricsTest : public ::testing::Test {
 protected:
  OperationMetricsTest() {
    server_.registerTools({demoEntry()});
    server_.countOperations(&operations_);
  }

  // Answers `message` as a transport would: the SSE form carries no
  // revision, the Streamable HTTP endpoint carries one.
  void send(const std::string& message, std::shared_ptr<RequestRevision> revision = nullptr) {
    Context ctx = Context::background();
    if (revision) ctx = ctx.withValue(std::move(revision));
    (void)orvik::testing::runAwaitable(server_.dispatch(ctx, message));
  }

  // The "_count" lines written, each without its metric name.
  std::vector<std::string> counted() const {
    std::vector<std::string> lines;
    std::istringstream text(registry_.text());
    const std::string prefix = std::string(kName) + "_count";
    for (std::string line; std::getline(text, line);) {
      // Bucket and sum lines don't match the prefix; what is kept runs from the opening brace of
      // the labels to the count.
      if (line.starts_with(prefix)) lines.push_back(line.substr(prefix.size()));
    }
    return lines;
  }

  // The order of these three matters: the metrics are built on the registry, and the server, which
  // is given a pointer to the metrics in the constructor body, is destroyed first.
  metrics::Registry registry_;
  OperationMetrics operations_{registry_, {"demo_tool"}};
  ProtocolServer server_{"demo", "1.0.0"};
};

// The first two flags are opposites here: a stateless revision carries false and true, the others
// true and false.
std::shared_ptr<RequestRevision> revision(std::string_view version, bool stateless = false) {
  return std::make_shared<RequestRevision>(RequestRevision{!stateless, stateless, version});
}

// Both arguments are pasted into the JSON unescaped, so they must hold no quotes or backslashes.
std::string call(const std::string& tool, const std::string& outcome) {
  return R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":{"outcome":")" + outcome + R"("}}})";
}

// The labels are compared as whole text, so a label that is left out matters as much as one that
// is present: a successful ping has neither gen_ai_tool_name nor error_type, and an unknown tool
// has an error_type but no tool name.
TEST_F(OperationMetricsTest, EachMessageIsCountedUnderItsMethodToolErrorAndRevision) {
  const std::string stateless = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";
  const struct {
    std::string message;
    std::shared_ptr<RequestRevision> revision;
    std::string labels;  // as the "_count" line carries them
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})", nullptr,
       R"({mcp_method_name="initialize",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", revision("2025-06-18"),
       R"({mcp_method_name="ping",network_transport="tcp",mcp_protocol_version="2025-06-18"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", revision("2025-03-26"),
       R"({mcp_method_name="tools/list",network_transport="tcp",mcp_protocol_version="2025-03-26"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"server/discover","params":{)" + stateless + "}}",
       revision("2026-07-28", true),
       R"({mcp_method_name="server/discover",network_transport="tcp",mcp_protocol_version="2026-07-28"})"},
      {call("demo_tool", "ok"), revision("2025-11-25"),
       R"({mcp_method_name="tools/call",gen_ai_tool_name="demo_tool",network_transport="tcp",mcp_protocol_version="2025-11-25"})"},
      // A tool result that is an error is an error, though it is a result.
      {call("demo_tool", "flagged"), nullptr,
       R"({mcp_method_name="tools/call",gen_ai_tool_name="demo_tool",error_type="tool_error",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {call("demo_tool", "error"), nullptr,
       R"({mcp_method_name="tools/call",gen_ai_tool_name="demo_tool",error_type="-32603",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {call("demo_tool", "throw"), nullptr,
       R"({mcp_method_name="tools/call",gen_ai_tool_name="demo_tool",error_type="-32603",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      // A tool that is not served names none.
      {call("rm -rf", "ok"), nullptr,
       R"({mcp_method_name="tools/call",error_type="-32602",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      // A method that is not served is "other", whatever it is called.
      {R"({"jsonrpc":"2.0","id":1,"method":"resources/list"})", nullptr,
       R"({mcp_method_name="other",error_type="-32601",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"x\"} 1\nforged_total 9"})", revision("2025-11-25"),
       R"({mcp_method_name="other",error_type="-32601",network_transport="tcp",mcp_protocol_version="2025-11-25"})"},
      {"{", nullptr,
       R"({mcp_method_name="other",error_type="-32700",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {R"({"jsonrpc":"2.0","id":1,"id":2,"method":"ping"})", revision("2025-11-25"),
       R"({mcp_method_name="other",error_type="-32600",network_transport="tcp",mcp_protocol_version="2025-11-25"})"},
      // Notifications, by either reading.
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", nullptr,
       R"({mcp_method_name="notifications/initialized",network_transport="tcp",mcp_protocol_version="2024-11-05"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", revision("2025-11-25"),
       R"({mcp_method_name="notifications/cancelled",network_transport="tcp",mcp_protocol_version="2025-11-25"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/whatever"})", revision("2025-11-25"),
       R"({mcp_method_name="other",network_transport="tcp",mcp_protocol_version="2025-11-25"})"},
      // A revision the endpoint did not know.
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", revision(""),
       R"({mcp_method_name="ping",network_transport="tcp",mcp_protocol_version="other"})"},
  };
  // A new registry for each case keeps the expected count at 1; with a shared one, the error and
  // throw cases, whose labels are equal, would add up to 2.
  for (const auto& c : cases) {
    metrics::Registry registry;
    OperationMetrics operations(registry, {"demo_tool"});
    ProtocolServer server("demo", "1.0.0");
    server.registerTools({demoEntry()});
    server.countOperations(&operations);
    Context ctx = Context::background();
    if (c.revision) ctx = ctx.withValue(c.revision);
    (void)orvik::testing::runAwaitable(server.dispatch(ctx, c.message));
    std::istringstream text(registry.text());
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with(std::string(kName) + "_count")) lines.push_back(line);
    }
    // Comparing the full list also rejects a second series for the same message. The method name
    // with a quote and a newline in it must still give the single line labelled other.
    EXPECT_EQ(lines, std::vector<std::string>{std::string(kName) + "_count" + c.labels + " 1"}) << c.message;
  }
}

TEST_F(OperationMetricsTest, AToolCallCountsTheTimeItsToolTook) {
  send(call("demo_tool", "slow"));
  // The indexes follow the order of the labels in the text: method, tool, error, transport,
  // revision. Zero in the error place picks the series of calls without an error.
  const auto series =
      operations_.durations().series({OperationMetrics::methodLabel("tools/call"), operations_.toolLabel("demo_tool"),
                                      0, 0, OperationMetrics::revisionLabel("2024-11-05")});
  EXPECT_EQ(series.cumulative.back(), 1u);
  // The sum is in seconds; the timer can't fire before 50 ms, so 0.05 is a firm lower bound.
  EXPECT_GE(series.sum, 0.05);
}

TEST_F(OperationMetricsTest, OperationsAreCountedOnlyWhileCountingIsOn) {
  send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  // A null pointer turns counting off: the ping and the tool call that follow leave no trace, so
  // the first ping stays at 1.
  server_.countOperations(nullptr);
  send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  send(call("demo_tool", "ok"));
  EXPECT_EQ(counted(), std::vector<std::string>{
                           R"({mcp_method_name="ping",network_transport="tcp",mcp_protocol_version="2024-11-05"} 1)"});
}

TEST_F(OperationMetricsTest, LabelsOutsideTheTablesFallToOtherOrNone) {
  EXPECT_EQ(OperationMetrics::methodLabel("tools/call "), OperationMetrics::methodLabel("other"));
  EXPECT_EQ(OperationMetrics::methodLabel(""), OperationMetrics::methodLabel("other"));
  // Index 0 means no tool; sharing the prefix demo_tool isn't a match.
  EXPECT_EQ(operations_.toolLabel("demo_tool2"), 0u);
  EXPECT_EQ(OperationMetrics::errorLabel(-32000), OperationMetrics::errorLabel(12345));
  EXPECT_NE(OperationMetrics::errorLabel(-32000), OperationMetrics::errorLabel(-32603));
  EXPECT_EQ(OperationMetrics::revisionLabel("2099-01-01"), OperationMetrics::revisionLabel("other"));
  // A revision added to kStreamableRevisions without a label of its own would fall to the one used
  // for unknown text and fail here.
  for (auto v : kStreamableRevisions)
    EXPECT_NE(OperationMetrics::revisionLabel(v), OperationMetrics::revisionLabel(""));
}

}  // namespace
}  // namespace orvik::mcp
