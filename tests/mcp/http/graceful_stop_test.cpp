// A graceful stop (SIGTERM): from its start no request is handed to the
// handler any more (one arriving on a keep-alive connection gets 503 and the
// connection closes, or the connection closes unread), every request handed
// over before is answered, never dropped, and serve() returns within 2 s.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using namespace std::chrono_literals;
using http_test::TestServer;
using testing::HttpTestClient;
using testing::RawResponse;
using testsupport::waitFor;

// The reply to the next request, or nullopt when the server closed the
// connection without one.
std::optional<RawResponse> replyOrClose(HttpTestClient& client) {
  try {
    return client.readResponse();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

TEST(GracefulStopTest, NothingIsDispatchedAfterTheStopAndEverythingBeforeIsAnswered) {
  TestServer server;
  const std::string get = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // A call in flight, a request no call counter knows of (held until it is
  // released below), an idle keep-alive connection and an open stream.
  HttpTestClient slow(server.port());
  slow.send("GET /slow" + get);
  HttpTestClient busy(server.port());
  busy.send("GET /busy" + get);
  HttpTestClient idle(server.port());
  idle.send("GET /first" + get);
  EXPECT_EQ(idle.readResponse().body, "GET /first 0\n");
  HttpTestClient stream(server.port());
  stream.send("GET /hold" + get);
  EXPECT_EQ(stream.readHeadOnly().status, 200);
  ASSERT_TRUE(waitFor([&] { return server.handler().dispatched().size() == 4; }));

  const auto began = std::chrono::steady_clock::now();
  server.server().stopGracefully();
  // Requests after the stop, on connections open before it. The held request
  // keeps the server draining, not stopped, so each is read and refused.
  idle.send("GET /after" + get);
  const auto refused = replyOrClose(idle);
  ASSERT_TRUE(refused) << "closed unread";
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(refused->header("Connection"), "close");
  EXPECT_EQ(refused->header("Retry-After"), "1");
  EXPECT_EQ(refused->body, "server busy: shutting down\n");
  EXPECT_TRUE(idle.closedByPeer());

  // What was handed over before is answered: the call with its cancellation,
  // the held request once released.
  EXPECT_EQ(slow.readResponse().body, "cancelled\n");
  slow.send("GET /after-slow" + get);
  const auto afterSlow = replyOrClose(slow);
  ASSERT_TRUE(afterSlow) << "closed unread";
  EXPECT_EQ(afterSlow->status, 503);
  server.handler().releaseBusy();
  EXPECT_EQ(busy.readResponse().body, "done\n");

  ASSERT_TRUE(waitFor([&] { return server.served(); }, 2s));
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  server.joinAndClose();
  // Separate connections: handed over in any order, each once.
  auto dispatched = server.handler().dispatched();
  std::sort(dispatched.begin(), dispatched.end());
  EXPECT_EQ(dispatched, (std::vector<std::string>{"GET /busy", "GET /first", "GET /hold", "GET /slow"}));
}

TEST(GracefulStopTest, PipelinedRequestsBehindOneInFlightAreRefusedNotRun) {
  TestServer server;
  // Held until released below: the stop waits for it, so that the requests
  // behind the call are read while the server drains, not left unread by its
  // end.
  HttpTestClient busy(server.port());
  busy.send("GET /busy HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpTestClient client(server.port());
  client.send(
      "GET /slow HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n"
      "GET /third HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(
      waitFor([&] { return server.handler().callsStarted() == 1 && server.handler().dispatched().size() == 2; }));
  server.server().stopGracefully();
  EXPECT_EQ(client.readResponse().body, "cancelled\n");
  const auto r = replyOrClose(client);
  ASSERT_TRUE(r) << "closed unread";
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->header("Connection"), "close");
  server.handler().releaseBusy();
  EXPECT_EQ(busy.readResponse().body, "done\n");
  ASSERT_TRUE(waitFor([&] { return server.served(); }, 2s));
  server.joinAndClose();
  // Separate connections: handed over in any order, each once.
  auto dispatched = server.handler().dispatched();
  std::sort(dispatched.begin(), dispatched.end());
  EXPECT_EQ(dispatched, (std::vector<std::string>{"GET /busy", "GET /slow"}));
}

// The order a stop keeps, with calls in flight on every loop: it says it is
// stopping before anything stops; the calls are
// cancelled and what they wait on is closed before anything waits for them;
// every call is answered before the streams end; the loops stop last.
TEST(GracefulStopTest, EndsInOrderWithCallsInFlightOnEveryLoop) {
  constexpr int kLoops = 3;
  HttpServerOptions options;
  options.ioThreads = kLoops;
  http_test::RecordingHandler* handler = nullptr;
  options.closeCalls = [&handler] { handler->note("closeCalls"); };
  options.onStopping = [&handler] { handler->note("stopping"); };
  TestServer server({}, std::move(options));
  handler = &server.handler();
  const std::string get = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Connections are handed to the loops in turn: two calls on each loop.
  std::vector<std::unique_ptr<HttpTestClient>> calls;
  for (int i = 0; i < 2 * kLoops; ++i) {
    calls.push_back(std::make_unique<HttpTestClient>(server.port()));
    calls.back()->send("GET /slow" + get);
  }
  HttpTestClient stream(server.port());
  stream.send("GET /hold" + get);
  EXPECT_EQ(stream.readHeadOnly().status, 200);
  ASSERT_TRUE(waitFor([&] { return server.handler().callsStarted() == 2 * kLoops; }));

  server.server().stopGracefully();
  for (auto& c : calls) EXPECT_EQ(c->readResponse().body, "cancelled\n");
  ASSERT_TRUE(waitFor([&] { return server.served(); }));
  server.handler().note("served");

  const auto events = server.handler().events();
  std::vector<std::string> expected = {"stopping", "cancelCalls", "closeCalls"};
  expected.insert(expected.end(), 2 * kLoops, "call answered");
  expected.insert(expected.end(), {"finishStreams", "stream ended", "served"});
  EXPECT_EQ(events, expected);
  server.joinAndClose();
}

}  // namespace
}  // namespace orvik::mcp
