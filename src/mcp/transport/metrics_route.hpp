// GET /metrics: the service's metrics in the Prometheus text format, for a
// scrape. It goes through the connection rules like every path (Origin, the
// access token, the limits). It poses as a transport form so that today's
// router can take it; it has no calls or streams for a stop to wait for.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "mcp/http/connection.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

inline constexpr std::string_view kMetricsPath = "/metrics";

// 200 with the metrics `text` and the exposition format's Content-Type.
HttpResponse metricsReply(std::string text, ReplyShape shape);

class MetricsRoute final : public Transport {
 public:
  // `render` writes the metrics at each GET or HEAD, on the connection's
  // event loop: it must not block. Other methods get 405 with "Allow".
  explicit MetricsRoute(std::function<std::string()> render) : render_(std::move(render)) {}

  bool serves(std::string_view path) const override { return path == kMetricsPath; }
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  void cancelCalls() override {}
  void finishStreams() override {}
  std::size_t callsInFlight() const override { return 0; }
  std::size_t openStreams() const override { return 0; }

 private:
  const std::function<std::string()> render_;
};

}  // namespace orvik::mcp
