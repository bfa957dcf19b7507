/*
 * Owns the metrics objects behind one pointer that is null while metrics are off, and the
 * accessors pass that state on as null pointers. When on, the parts register with one registry at
 * construction, watch() adds values read through callbacks, and the route renders the registry's
 * text. Callers wire it in that order: construct, hand out the parts, then watch() before serving.
 */
#include "service_metrics.hpp"

#include <utility>

#include "mcp/http/metrics_route.hpp"
#include "metrics/process_metrics.hpp"
#include "metrics/registry.hpp"
#include "settings/version.hpp"

namespace orvik {

// The registry comes first because the members after it are built on it; being destroyed in
// reverse order, they also go before it. The route's callback keeps this object's address, so an
// On must stay where it was made, as it does behind on_.
struct ServiceMetrics::On {
  On(std::vector<std::string> toolNames, std::vector<mcp::HttpMetrics::PathClass> paths)
      : operations(registry, std::move(toolNames)),
        tools(registry),
        http(registry, std::move(paths)),
        route([this] { return registry.text(); }) {}

  metrics::Registry registry;
  mcp::OperationMetrics operations;
  kit::ToolMetrics tools;
  mcp::HttpMetrics http;
  mcp::MetricsRoute route;
};

ServiceMetrics::ServiceMetrics(bool on, std::vector<std::string> tools,
                               std::vector<mcp::HttpMetrics::PathClass> paths) {
  if (on) on_ = std::make_unique<On>(std::move(tools), std::move(paths));
}

// Defined here, where On is complete; unique_ptr cannot delete an incomplete type.
ServiceMetrics::~ServiceMetrics() = default;

mcp::OperationMetrics* ServiceMetrics::operations() { return on_ ? &on_->operations : nullptr; }
kit::ToolMetrics* ServiceMetrics::tools() { return on_ ? &on_->tools : nullptr; }
mcp::HttpMetrics* ServiceMetrics::http() { return on_ ? &on_->http : nullptr; }
void ServiceMetrics::addRoute(mcp::RouteTable& routes) {
  if (on_) on_->route.addRoute(routes);
}

void ServiceMetrics::watch(Sources sources) {
  // While off, the sources are not looked at, so their pointers may be null. While on, the
  // callbacks below dereference them, so each must be set.
  if (!on_) return;
  auto& registry = on_->registry;
  // A double holds whole numbers exactly up to 2^53, far beyond these counts.
  const auto count = [](std::size_t n) { return static_cast<double>(n); };
  registry.gauge("orvik_mcp_open_connections", "Client connections open (event streams included).",
                 [read = std::move(sources.openConnections), count] { return count(read()); });
  registry.gauge("orvik_mcp_open_sse_streams", "SSE event streams open (GET /sse).",
                 [sse = sources.sse, count] { return count(sse->openStreams()); });
  // Summed anew at each reading: two transports with 2 and 3 calls in flight give 5. The sum is no
  // snapshot, as calls may start or end while the transports are visited.
  registry.gauge("orvik_mcp_tool_calls_in_flight", "Tool calls awaiting their device call.",
                 [router = sources.router, count] {
                   std::size_t calls = 0;
                   for (const mcp::StopParticipant* transport : router->stopParticipants()) {
                     calls += transport->callsInFlight();
                   }
                   return count(calls);
                 });
  registry.gauge("orvik_mcp_request_budget_in_use_bytes",
                 "Bytes of request bodies, their parsed messages and replies being made, held now.",
                 [router = sources.router, count] { return count(router->requestBytesInUse()); });
  registry.gauge("orvik_mcp_event_budget_in_use_bytes", "Bytes of SSE events waiting for their readers.",
                 [sse = sources.sse, count] { return count(sse->eventBytesInUse()); });
  // A counter, unlike the gauges above, because dropped records only add up; the logger keeps the
  // total and this callback reads it.
  registry.counter("orvik_mcp_log_records_dropped_total", "Log records dropped because the log queue was full.",
                   [logger = sources.logger] { return static_cast<double>(logger->droppedRecords()); });
  registry.info("orvik_mcp_build_info", "The version of orvik-mcp running, always 1.",
                {{"version", settings::kVersion}});
  registry.add(metrics::processMetrics());
}

}  // namespace orvik
