// GET /metrics: the service's metrics in the Prometheus text format, for a
// scrape. It goes through the connection rules like every path (Origin, the
// access token, the limits).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/http/http_reply.hpp"
#include "mcp/http/request_handler.hpp"
#include "mcp/http/route_table.hpp"

namespace orvik::mcp {

inline constexpr std::string_view kMetricsPath = "/metrics";

// 200 with the metrics `text` and the exposition format's Content-Type.
HttpResponse metricsReply(std::string text, ReplyShape shape);

class MetricsRoute final : public RequestHandler {
 public:
  // `render` writes the metrics at each GET or HEAD, on the connection's
  // event loop: it must not block. Other methods get 405 with "Allow"; a
  // request with a body gets 400.
  explicit MetricsRoute(std::function<std::string()> render) : render_(std::move(render)) {}

  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  // Routes kMetricsPath here: with the token where one is set up, from the
  // head alone (a scrape sends no body), not while stopping.
  void addRoute(RouteTable& routes);

 private:
  const std::function<std::string()> render_;
};

}  // namespace orvik::mcp
