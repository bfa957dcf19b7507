// /livez passes while every event loop turns, and fails while one is held:
// the heartbeat of the stuck loop falls behind, and a probe served by
// another loop says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "mcp/http_test_client.hpp"
#include "probes/probed_server.hpp"
#include "support/wait_for.hpp"

namespace orvik::probes {
namespace {

using namespace std::chrono_literals;
using mcp::testing::HttpTestClient;
using testing::maskDate;
using testing::ProbedServer;
using testsupport::waitFor;

constexpr std::string_view kProbe = "GET /livez HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(LivenessTest, FailsWhileALoopIsHeldAndPassesOnceItTurnsAgain) {
  // A short limit keeps the test within /stall's own 5 s.
  ProbedServer server({.stallLimit = 1s, .ioThreads = 2});
  // Connections go to the loops in turn, beginning with the first, which
  // also accepts: the first connection probes from the first loop, the
  // second holds the second loop.
  HttpTestClient probe(server.port());
  probe.send(kProbe);
  auto r = probe.readResponse();
  EXPECT_EQ(maskDate(r.head + r.body), testing::probeReply("200 OK", "{\"status\":\"live\"}\n"));

  HttpTestClient stalled(server.port());
  stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return server.test().handler().dispatched().size() == 1; }));
  ASSERT_TRUE(waitFor(
      [&] {
        probe.send(kProbe);
        r = probe.readResponse();
        return r.status == 503;
      },
      4s, 100ms));
  EXPECT_EQ(
      maskDate(r.head + r.body),
      testing::probeReply("503 Service Unavailable",
                          "{\"status\":\"stalled\",\"reason\":\"an event loop has not turned for over 1000 ms\"}\n"));

  server.test().handler().releaseBusy();
  EXPECT_EQ(stalled.readResponse().body, "done\n");
  EXPECT_TRUE(waitFor(
      [&] {
        probe.send(kProbe);
        return probe.readResponse().status == 200;
      },
      5s, 50ms));
}

TEST(LivenessTest, AnIdleServerStaysLivePastTheLimit) {
  ProbedServer server;
  HttpTestClient probe(server.port());
  probe.send(kProbe);
  EXPECT_EQ(probe.readResponse().status, 200);
  // Nothing happens on either loop for longer than the limit: each still
  // marks its heartbeat.
  std::this_thread::sleep_for(kStallLimit + 4 * mcp::HttpServer::kHeartbeatPeriod);
  probe.send(kProbe);
  EXPECT_EQ(probe.readResponse().status, 200);
}

}  // namespace
}  // namespace orvik::probes
