// The HTTP layer's test server with the probes routed: the liveness probe
// reads that server's heartbeats, the readiness probe asks `unavailable`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/http/test_server.hpp"
#include "probes/probes.hpp"

namespace orvik::probes::testing {

struct ProbedServerOptions {
  std::function<std::optional<std::string_view>()> unavailable = [] { return std::nullopt; };
  std::chrono::steady_clock::duration stallLimit = kStallLimit;
  mcp::ConnectionRules rules = {};
  int ioThreads = 2;
};

class ProbedServer {
 public:
  explicit ProbedServer(ProbedServerOptions options = {})
      : probes_({.oldestHeartbeat = [this] { return server_.load()->server().oldestHeartbeat(); },
                 .stallLimit = options.stallLimit},
                {.unavailable = std::move(options.unavailable)}) {
    mcp::RouteTable routes;
    probes_.addRoutes(routes);
    mcp::HttpServerOptions serverOptions;
    serverOptions.ioThreads = options.ioThreads;
    test_ = std::make_unique<mcp::http_test::TestServer>(std::move(options.rules), std::move(serverOptions),
                                                         std::move(routes));
    server_ = test_.get();
  }

  std::uint16_t port() const { return test_->port(); }
  mcp::http_test::TestServer& test() { return *test_; }

 private:
  // Set once the server is made, before any request reaches a probe.
  std::atomic<mcp::http_test::TestServer*> server_{nullptr};
  Probes probes_;
  std::unique_ptr<mcp::http_test::TestServer> test_;
};

inline std::string maskDate(const std::string& raw) {
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(raw, date, "Date: D\r\n");
}

// A probe's whole reply (Date masked) with `body`, as HTTP/1.1 `status`.
inline std::string probeReply(std::string_view status, std::string_view body, bool closing = false) {
  return "HTTP/1.1 " + std::string(status) +
         "\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nDate: D\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + (closing ? "Connection: close\r\n" : "") + "\r\n" + std::string(body);
}

}  // namespace orvik::probes::testing
