/*
 * Checks the metrics endpoint end to end, over real connections to a server on a loopback port.
 * The fixture owns one registry, which the HTTP counters and a stream gauge feed and which the
 * route renders as text through a callback. A test calls start() first, since router and server do
 * not exist before it, then sends raw requests and compares status, headers and sample lines.
 * Requests within a test share the counters, so an exact count depends on what was sent before it.
 */
#include "mcp/http/metrics_route.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "mcp/http/http_metrics.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/transport/harness.hpp"
#include "mcp/transport/router.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "metrics/registry.hpp"
#include "support/promtool.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using sse_test::openStream;
using testing::HttpTestClient;
using testing::RawResponse;

// The SSE form and /metrics behind the router, as start-up wires them with
// the metrics on: the registry counts the HTTP layer's replies and reads the
// open streams when written.
class MetricsRouteTest : public ::testing::Test {
 protected:
  // Rules and routes are filled in before the router is built, because both are moved into it.
  // Port 0 lets the system pick a free port, which get() asks the server for.
  void start(std::optional<AccessToken> token = std::nullopt) {
    ConnectionRules rules;
    rules.accessToken = std::move(token);
    rules.httpMetrics = &http_;
    registry_.gauge("demo_open_sse_streams", "Open streams.",
                    [this] { return static_cast<double>(sse_.openStreams()); });
    RouteTable routes;
    route_.addRoute(routes);
    router_ = std::make_unique<Router>(std::move(rules), std::vector<Transport*>{&sse_}, std::move(routes));
    auto listening = HttpServer::listen("127.0.0.1:0", *router_);
    ASSERT_TRUE(listening) << listening.error().message();
    server_ = std::move(*listening);
    serving_ = std::thread([this] { (void)server_->serve(); });
  }
  // stop() has to come before join(), which waits for serve() to return, and the server is freed
  // only once its thread is done with it. Without a server no thread was started, so there is
  // nothing to join.
  ~MetricsRouteTest() override {
    if (!server_) return;
    server_->stop();
    serving_.join();
    server_.reset();
  }

  RawResponse get(const std::string& request) {
    HttpTestClient client(server_->port());
    client.send(request);
    return client.readResponse();
  }

  // The order of these members matters: they are destroyed in reverse, so the registry outlives
  // the counters built on it, and the router goes before the transport and counters it was given
  // pointers to.
  metrics::Registry registry_;
  HttpMetrics http_{registry_, {{"/sse", "sse"}, {"/message", "message"}, {"/metrics", "metrics"}}};
  ProtocolServer protocol_{"demo", "1.0.0"};
  SseTransport sse_{protocol_};
  MetricsRoute route_{[this] { return registry_.text(); }};
  std::unique_ptr<Router> router_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
};

TEST_F(MetricsRouteTest, AGetReadsTheMetricsInTheExpositionFormat) {
  start();
  const auto reply = get("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(reply.header("Cache-Control"), "no-store");
  EXPECT_TRUE(reply.body.starts_with("# HELP orvik_mcp_http_requests_total ")) << reply.body;
  EXPECT_NE(reply.body.find("demo_open_sse_streams 0\n"), std::string::npos) << reply.body;
  // The query takes no part in the path.
  EXPECT_EQ(get("GET /metrics?x=1 HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 200);
}

TEST_F(MetricsRouteTest, HeadGetsTheHeadAloneAndOtherMethods405WithAllow) {
  start();
  HttpTestClient client(server_->port());
  client.send("HEAD /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  const auto head = client.readHeadOnly();
  EXPECT_EQ(head.status, 200);
  // A missing Content-Length becomes 0 and fails here too.
  EXPECT_NE(std::stoul(head.header("Content-Length").value_or("0")), 0u);
  // Nothing but the next reply follows on the same connection.
  client.send("POST /metrics HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}");
  const auto post = client.readResponse();
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  // A scrape sends no body: one is refused, not read.
  EXPECT_EQ(get("GET /metrics HTTP/1.1\r\nHost: localhost\r\nContent-Length: 2\r\n\r\n{}").status, 400);
  for (const char* method : {"PUT", "DELETE", "OPTIONS"}) {
    const auto reply = get(std::string(method) + " /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
    EXPECT_EQ(reply.status, 405) << method;
    EXPECT_EQ(reply.header("Allow"), "GET, HEAD") << method;
  }
}

TEST_F(MetricsRouteTest, WithAnAccessTokenTheMetricsNeedIt) {
  start(AccessToken("s3cr3t"));
  EXPECT_EQ(get("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n").status, 401);
  EXPECT_EQ(get("GET /metrics HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer wrong\r\n\r\n").status, 401);
  const auto reply = get("GET /metrics HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer s3cr3t\r\n\r\n");
  EXPECT_EQ(reply.status, 200);
  // The refusals before it are in what it reads.
  EXPECT_NE(reply.body.find("orvik_mcp_http_refusals_total{status=\"401\"} 2\n"), std::string::npos) << reply.body;
  // Both refused requests count as 4xx under the metrics path; the 200 that carries this text is
  // in another status class.
  EXPECT_NE(reply.body.find("orvik_mcp_http_requests_total{path_class=\"metrics\",status_class=\"4xx\"} 2\n"),
            std::string::npos)
      << reply.body;
}

TEST_F(MetricsRouteTest, AnOpenStreamIsCountedAsAnAnsweredRequestAndReadAsOpen) {
  start();
  // The stream stays in a variable because its client holds the connection open; the gauge is to
  // read 1 while it lives.
  auto stream = openStream(server_->port());
  // The server counts the stream on its own threads, so the test polls instead of reading once.
  ASSERT_TRUE(testsupport::waitFor([&] { return sse_.openStreams() == 1; }));
  const auto reply = get("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  EXPECT_NE(reply.body.find("demo_open_sse_streams 1\n"), std::string::npos) << reply.body;
  EXPECT_NE(reply.body.find("orvik_mcp_http_requests_total{path_class=\"sse\",status_class=\"2xx\"} 1\n"),
            std::string::npos)
      << reply.body;
  // Skipping comes last, so the checks above still run without promtool.
  if (!testsupport::promtoolInstalled()) GTEST_SKIP() << "promtool is not installed (package prometheus)";
  const auto verdict = testsupport::promtoolCheckMetrics(reply.body);
  EXPECT_EQ(verdict.status, 0) << verdict.output << reply.body;
}

}  // namespace
}  // namespace orvik::mcp
