// /readyz against a real device API gateway (orvik-box-sim on a unix socket
// with mutual TLS): ready while the gateway's connection can serve, 503 with
// the reason once a call has found the gateway gone, ready again once it is
// back, without any call. Asking costs no device call.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "kit/appliance.hpp"
#include "mcp/http_test_client.hpp"
#include "probes/probed_server.hpp"
#include "support/wait_for.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::probes::readiness_gateway_test {
namespace {

using namespace std::chrono_literals;
using mcp::testing::HttpTestClient;
using testing::ProbedServer;
using testsupport::waitFor;

const std::string kReady = "{\"status\":\"ready\"}\n";

std::string unavailable(std::string_view reason) {
  return "{\"status\":\"unavailable\",\"reason\":\"" + std::string(reason) + "\"}\n";
}

// A keep-alive connection that asks /readyz.
class Prober {
 public:
  explicit Prober(std::uint16_t port) : client_(port) {}
  std::string ask() {
    client_.send("GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto r = client_.readResponse();
    return std::to_string(r.status) + " " + r.body;
  }

 private:
  HttpTestClient client_;
};

TEST(ReadinessGatewayTest, UnavailableWhileTheGatewayIsGoneAndReadyOnceItIsBack) {
  auto appliance = kit::Appliance::start();
  ASSERT_TRUE(appliance.manager);
  ProbedServer server({.unavailable = [&] { return appliance.manager->gatewayUnavailable(); }});
  Prober prober(server.port());
  EXPECT_EQ(prober.ask(), "200 " + kReady);

  // The gateway goes away. gRPC learns it when a call finds it gone (until
  // then the connection reads as ready, or as idle, which a call would
  // connect): the tool calls that fail are what makes /readyz fail.
  ASSERT_FALSE(appliance.sim->stop());
  const std::string gone = "503 " + unavailable("device API gateway unreachable");
  std::string answer;
  ASSERT_TRUE(waitFor(
      [&] {
        const auto reply = appliance.call(R"({"operation":"query-led-status"})");
        EXPECT_TRUE(reply.result && reply.result->isError);
        answer = prober.ask();
        return answer == gone;
      },
      10s, 100ms))
      << answer;

  // Back: the connection retries on its own, and /readyz follows without a
  // call. Asking never makes one.
  const auto callsBefore = appliance.sim->calls().size();
  ASSERT_FALSE(appliance.sim->launch());
  ASSERT_TRUE(waitFor([&] { return (answer = prober.ask()) == "200 " + kReady; }, 10s, 50ms)) << answer;
  for (int i = 0; i < 20; ++i) EXPECT_EQ(prober.ask(), "200 " + kReady);
  EXPECT_EQ(appliance.sim->calls().size(), callsBefore);
  const auto reply = appliance.call(R"({"operation":"query-led-status"})");
  ASSERT_TRUE(reply.result);
  EXPECT_FALSE(reply.result->isError);

  // A closed gateway (as the stop leaves it) serves no call again.
  (void)appliance.manager->CleanUp();
  EXPECT_EQ(prober.ask(), "503 " + unavailable("device API gateway closed"));
}

TEST(ReadinessGatewayTest, AServiceThatCouldNotOpenItsGatewayIsNeverReady) {
  auto manager = kit::Manager::withoutGateway(Error("open /missing/app.key: no such file"), zlog::Logger());
  ProbedServer server({.unavailable = [&] { return manager->gatewayUnavailable(); }});
  Prober prober(server.port());
  // The reason names no file: the probe answers anyone who asks.
  EXPECT_EQ(prober.ask(), "503 " + unavailable("device API gateway not opened"));
}

}  // namespace
}  // namespace orvik::probes::readiness_gateway_test
