// The metrics of the real service, switched on with ORVIK_MCP_METRICS: what
// /metrics serves passes Debian's promtool, and a real Prometheus server
// (Debian's, started here on a free port with a scrape configuration of its
// own) scrapes it with the access token and answers a query for the tool
// calls made. Each test runs in private namespaces made by
// tests/support/private-ns.sh --net (as ctest runs it); run any other way, it
// skips with the reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "mcp/http_test_client.hpp"
#include "support/promtool.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace orvik::e2e {
namespace {

using mcp::testing::HttpTestClient;
using mcp::testing::RawResponse;

constexpr const char* kToken = "scrape-s3cr3t";

// A TCP port nothing listens on now, on loopback.
std::uint16_t freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The body of a GET of `target` from the HTTP server on `port` (Prometheus's
// API frames its short answers by Content-Length); the head when it has none.
std::string get(std::uint16_t port, const std::string& target) {
  HttpTestClient client(port);
  client.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const RawResponse reply = client.readResponse();
  return reply.header("Content-Length") ? reply.body : reply.head;
}

// The first value of an instant query's answer, or nothing.
std::optional<std::string> firstValue(const std::string& answerJson) {
  boost::system::error_code ec;
  const auto answer = boost::json::parse(answerJson, ec);
  if (ec || !answer.is_object()) return std::nullopt;
  const auto* result = answer.as_object().if_contains("data");
  if (result == nullptr || !result->is_object() || !result->as_object().contains("result")) return std::nullopt;
  const auto& series = result->as_object().at("result").as_array();
  if (series.empty()) return std::nullopt;
  return std::string(series[0].at("value").as_array()[1].as_string());
}

class MetricsScrapeTest : public ServiceFixture {
 protected:
  // The service with the metrics on and an access token.
  void start() {
    startSim();
    tokenFile_ = logDir_ / "token";
    std::ofstream(tokenFile_) << kToken << "\n";
    ASSERT_EQ(::chmod(tokenFile_.c_str(), 0600), 0);
    startService({"ORVIK_MCP_METRICS=on", "ORVIK_MCP_TOKEN_FILE=" + tokenFile_.string()});
    waitServing();
  }

  static RawResponse request(const std::string& head) {
    HttpTestClient client(kPort);
    client.send(head);
    return client.readResponse();
  }

  static RawResponse scrape(bool withToken = true) {
    return request(std::string("GET /metrics HTTP/1.1\r\nHost: localhost:3000\r\n") +
                   (withToken ? std::string("Authorization: Bearer ") + kToken + "\r\n" : "") + "\r\n");
  }

  // A tool call over /mcp in the stateless revision.
  static RawResponse callTool(const std::string& operation) {
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":")" +
        operation +
        R"("},"_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
    return request(
        "POST /mcp HTTP/1.1\r\nHost: localhost:3000\r\nAccept: application/json, text/event-stream\r\n"
        "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: orvik_power\r\n"
        "Authorization: Bearer " +
        std::string(kToken) + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body);
  }

  fs::path tokenFile_;
};

TEST_F(MetricsScrapeTest, OffByDefaultThereIsNoMetricsPath) {
  startSim();
  startService();
  waitServing();
  EXPECT_EQ(request("GET /metrics HTTP/1.1\r\nHost: localhost:3000\r\n\r\n").status, 404);
}

TEST_F(MetricsScrapeTest, PromtoolAcceptsWhatIsServedAfterTraffic) {
  if (!testsupport::promtoolInstalled()) GTEST_SKIP() << "promtool is not installed (package prometheus)";
  start();
  EXPECT_EQ(scrape(false).status, 401);
  ASSERT_EQ(callTool("query-led-status").status, 200);
  ASSERT_EQ(callTool("self-destruct").status, 200);
  EXPECT_EQ(
      request("GET /mcp HTTP/1.1\r\nHost: localhost:3000\r\nAuthorization: Bearer " + std::string(kToken) + "\r\n\r\n")
          .status,
      405);
  const auto reply = scrape();
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const auto verdict = testsupport::promtoolCheckMetrics(reply.body);
  EXPECT_EQ(verdict.status, 0) << verdict.output << reply.body;
  for (
      const char* line : {
          "orvik_mcp_tool_calls_total{operation=\"query-led-status\",outcome=\"ok\"} 1\n",
          "orvik_mcp_tool_calls_total{operation=\"none\",outcome=\"invalid\"} 1\n",
          "mcp_server_operation_duration_seconds_count{mcp_method_name=\"tools/call\",gen_ai_tool_name=\"orvik_power\","
          "network_transport=\"tcp\",mcp_protocol_version=\"2026-07-28\"} 1\n",
          "mcp_server_operation_duration_seconds_count{mcp_method_name=\"tools/call\",gen_ai_tool_name=\"orvik_power\","
          "error_type=\"-32603\",network_transport=\"tcp\",mcp_protocol_version=\"2026-07-28\"} 1\n",
          "orvik_mcp_device_call_duration_seconds_count{operation=\"query-led-status\",outcome=\"ok\"} 1\n",
          "orvik_mcp_http_refusals_total{status=\"401\"} 1\n",
          "orvik_mcp_http_refusals_total{status=\"405\"} 1\n",
          "orvik_mcp_http_requests_total{path_class=\"mcp\",status_class=\"2xx\"} 2\n",
          "orvik_mcp_http_requests_total{path_class=\"metrics\",status_class=\"4xx\"} 1\n",
          "orvik_mcp_open_sse_streams 0\n",
          "orvik_mcp_build_info{version=\"",
          "process_start_time_seconds ",
          "process_open_fds ",
      }) {
    EXPECT_NE(reply.body.find(line), std::string::npos) << line << " missing from:\n" << reply.body;
  }
}

TEST_F(MetricsScrapeTest, APrometheusServerScrapesTheToolCallsWithTheToken) {
  if (::access(testsupport::kPrometheus, X_OK) != 0) GTEST_SKIP() << "prometheus is not installed";
  start();
  ASSERT_EQ(callTool("query-led-status").status, 200);
  ASSERT_EQ(callTool("led-on").status, 200);

  const std::uint16_t port = freePort();
  const fs::path config = logDir_ / "prometheus.yml";
  const fs::path tokenForPrometheus = logDir_ / "prometheus-token";
  std::ofstream(tokenForPrometheus) << kToken;
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "  scrape_timeout: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: orvik-mcp\n"
                           "    authorization:\n"
                           "      credentials_file: "
                        << tokenForPrometheus.string()
                        << "\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:3000']\n";
  ChildProcess prometheus(
      {testsupport::kPrometheus, "--config.file=" + config.string(),
       "--storage.tsdb.path=" + (logDir_ / "tsdb").string(), "--web.listen-address=127.0.0.1:" + std::to_string(port)},
      (logDir_ / "prometheus.out").string(), (logDir_ / "prometheus.err").string());
  ASSERT_TRUE(prometheus.started()) << prometheus.startError();

  // The sum of the two calls' series, once a scrape has brought them in.
  std::string last;
  const bool counted = waitFor(
      [&] {
        try {
          last = get(port, "/api/v1/query?query=sum(orvik_mcp_tool_calls_total%7Boutcome%3D%22ok%22%7D)");
        } catch (const std::exception& e) {
          last = e.what();  // not listening yet
          return false;
        }
        return firstValue(last) == "2";
      },
      60s, 500ms);
  EXPECT_TRUE(counted) << last << "\n" << prometheus.err();
  // Prometheus sees the target up, which it is only with the token.
  EXPECT_EQ(firstValue(get(port, "/api/v1/query?query=up%7Bjob%3D%22orvik-mcp%22%7D")), "1");
  EXPECT_TRUE(service_->running()) << service_->err();
}

}  // namespace
}  // namespace orvik::e2e
