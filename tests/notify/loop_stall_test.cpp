// The watchdog over a real HttpServer's loops: a loop held busy on purpose
// (the test handler's /stall blocks its loop's thread) stops the pings, and
// they come again once it turns.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "notify/datagram_receiver.hpp"
#include "notify/watchdog.hpp"
#include "support/wait_for.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::notify::loop_stall_test {
namespace {

using namespace std::chrono_literals;
using mcp::HttpServer;
using mcp::HttpServerOptions;
using mcp::http_test::TestServer;
using mcp::testing::HttpTestClient;
using testing::DatagramReceiver;
using testsupport::waitFor;
using Clock = std::chrono::steady_clock;

// Pings every 300 ms, above the loops' heartbeat period, so that every loop
// that turns has marked again by the time the next one is due.
constexpr std::chrono::microseconds kInterval = 600ms;
static_assert(kInterval / 2 > HttpServer::kHeartbeatPeriod);

// How many pings arrive within `window`.
std::size_t pingsWithin(DatagramReceiver& receiver, Clock::duration window) {
  const auto end = Clock::now() + window;
  std::size_t n = 0;
  for (auto left = window; left > 0ms; left = end - Clock::now()) {
    const auto ping = receiver.receive(std::chrono::ceil<std::chrono::milliseconds>(left));
    if (!ping) break;
    EXPECT_EQ(*ping, "WATCHDOG=1");
    ++n;
  }
  return n;
}

TEST(LoopStallTest, ALoopHeldBusyStopsThePingsUntilItTurnsAgain) {
  HttpServerOptions options;
  options.ioThreads = 2;
  TestServer server({}, std::move(options));
  auto receiver = DatagramReceiver::abstract();
  auto notifier = Notifier::open(receiver.address());
  ASSERT_TRUE(notifier) << notifier.error().message();
  auto dog = Watchdog::start(*notifier, kInterval, [&http = server.server()] { return http.oldestHeartbeat(); });
  ASSERT_TRUE(dog) << dog.error().message();
  ASSERT_TRUE(receiver.receive()) << "no ping while both loops turn";

  // Connections go to the loops in turn from the first, which also accepts:
  // the second connection holds the second loop.
  HttpTestClient first(server.port());
  first.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(first.readResponse().status, 200);
  HttpTestClient stalled(server.port());
  stalled.send("GET /stall HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(waitFor([&] { return server.handler().dispatched().size() == 2; }));
  // A ping decided on the held loop's last mark may have gone out since;
  // after it, at most one more (that mark may be later than the last ping).
  receiver.drain();
  const std::size_t whileHeld = pingsWithin(receiver, 5 * kInterval);
  EXPECT_LE(whileHeld, 1u) << "pings while a loop was held for " << 5 * kInterval / 1ms << " ms";

  server.handler().releaseBusy();
  EXPECT_EQ(stalled.readResponse().body, "done\n");
  EXPECT_TRUE(receiver.receive()) << "no ping once the loop turned again";
  EXPECT_TRUE(receiver.receive());
}

}  // namespace
}  // namespace orvik::notify::loop_stall_test
