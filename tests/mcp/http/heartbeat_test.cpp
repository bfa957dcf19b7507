// Each loop marks a heartbeat while it turns; a loop held busy falls behind,
// which is what liveness checks and the watchdog read.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;
using testsupport::waitFor;
using Clock = std::chrono::steady_clock;

TEST(HeartbeatTest, EveryLoopMarksWhileItTurnsAndAStalledOneFallsBehind) {
  HttpServerOptions options;
  options.ioThreads = 2;
  TestServer server({}, std::move(options));
  const auto started = Clock::now();
  ASSERT_TRUE(waitFor([&] { return server.server().oldestHeartbeat() > started; }));

  // Connections go to the loops in turn, beginning with the first, which
  // also accepts: the second connection stalls the second loop, the third
  // shows the first still answers.
  HttpTestClient first(server.port());
  first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first.readResponse().status, 200);
  HttpTestClient stalled(server.port());
  stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return server.handler().dispatched().size() == 2; }));
  const auto stallBegan = Clock::now();
  HttpTestClient other(server.port());
  other.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(other.readResponse().status, 200);
  std::this_thread::sleep_for(4 * HttpServer::kHeartbeatPeriod);
  EXPECT_LE(server.server().oldestHeartbeat(), stallBegan);

  server.handler().releaseBusy();
  EXPECT_EQ(stalled.readResponse().body, "done\n");
  const auto released = Clock::now();
  EXPECT_TRUE(waitFor([&] { return server.server().oldestHeartbeat() > released; }));
}

}  // namespace
}  // namespace orvik::mcp
