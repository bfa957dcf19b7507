// The service's metrics as start-up wires them: off unless switched on
// (ORVIK_MCP_METRICS). Off, nothing is made: every room is handed no counter
// and counts nothing, and there is no /metrics path. On, one registry holds
// what the rooms count into, the values read from elsewhere at each scrape
// and the process's own, and /metrics serves it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/tool_metrics.hpp"
#include "mcp/http/http_metrics.hpp"
#include "mcp/http/route_table.hpp"
#include "mcp/protocol/operation_metrics.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "zlog/logger.hpp"

namespace orvik {

class ServiceMetrics {
 public:
  // `tools`: the names of the tools served, the only ones an operation is
  // counted under. `paths`: the classes HTTP requests are counted under.
  ServiceMetrics(bool on, std::vector<std::string> tools, std::vector<mcp::HttpMetrics::PathClass> paths);
  ~ServiceMetrics();
  ServiceMetrics(const ServiceMetrics&) = delete;
  ServiceMetrics& operator=(const ServiceMetrics&) = delete;

  // What each room counts into; null while off.
  mcp::OperationMetrics* operations();
  kit::ToolMetrics* tools();
  mcp::HttpMetrics* http();
  // Routes /metrics to the metrics; while off, nothing.
  void addRoute(mcp::RouteTable& routes);

  // What is read at each scrape; everything must outlive this object's use.
  struct Sources {
    const zlog::Logger* logger = nullptr;
    const mcp::Router* router = nullptr;
    const mcp::SseTransport* sse = nullptr;
    std::function<std::size_t()> openConnections;
  };
  // Call once, before serving.
  void watch(Sources sources);

 private:
  struct On;
  std::unique_ptr<On> on_;
};

}  // namespace orvik
