// /readyz passes when the dependency can serve and the server is not
// stopping, and says why not in its body otherwise. During a graceful stop
// both probes answer (ending their connections) while every other path is
// refused.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mcp/http_test_client.hpp"
#include "probes/probed_server.hpp"
#include "support/wait_for.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::probes::readiness_test {
namespace {

using mcp::testing::HttpTestClient;
using testing::maskDate;
using testing::ProbedServer;
using testsupport::waitFor;

constexpr std::string_view kProbe = "GET /readyz HTTP/1.1\r\nHost: x\r\n\r\n";

TEST(ReadinessTest, AnswersWhatTheDependencySaysAndComesBackWithIt) {
  // What the dependency says now; null: it can serve.
  std::atomic<const char*> why{nullptr};
  std::atomic<int> asked{0};
  ProbedServer server({.unavailable = [&]() -> std::optional<std::string_view> {
    ++asked;
    const char* reason = why.load();
    if (reason == nullptr) return std::nullopt;
    return reason;
  }});
  struct Case {
    const char* reason;
    std::string reply;  // Date masked
  };
  const Case cases[] = {
      {nullptr, testing::probeReply("200 OK", "{\"status\":\"ready\"}\n")},
      {"device API gateway unreachable",
       testing::probeReply("503 Service Unavailable",
                           "{\"status\":\"unavailable\",\"reason\":\"device API gateway unreachable\"}\n")},
      {"device API gateway connecting",
       testing::probeReply("503 Service Unavailable",
                           "{\"status\":\"unavailable\",\"reason\":\"device API gateway connecting\"}\n")},
      // A reason is written as a JSON string, whatever it holds.
      {"say \"no\"\\\n", testing::probeReply("503 Service Unavailable",
                                             "{\"status\":\"unavailable\",\"reason\":\"say \\\"no\\\"\\\\\\n\"}\n")},
      {nullptr, testing::probeReply("200 OK", "{\"status\":\"ready\"}\n")},
  };
  HttpTestClient client(server.port());
  int requests = 0;
  for (const auto& c : cases) {
    why = c.reason;
    client.send(kProbe);
    ++requests;
    const auto r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << (c.reason ? c.reason : "ready");
  }
  // Once per /readyz request, never for /livez.
  client.send("GET /livez HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse().status, 200);
  EXPECT_EQ(asked.load(), requests);
}

TEST(ReadinessTest, DuringAStopBothProbesAnswerAndEndTheirConnections) {
  ProbedServer server;
  const std::string get = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Connections open before the stop (the listener closes with it), and a
  // held request that keeps the server draining.
  HttpTestClient busy(server.port());
  busy.send("GET /busy" + get);
  std::vector<std::unique_ptr<HttpTestClient>> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<HttpTestClient>(server.port()));
    idle.back()->send("GET /livez" + get);
    EXPECT_EQ(idle.back()->readResponse().status, 200);
  }
  ASSERT_TRUE(waitFor([&] { return server.test().handler().dispatched().size() == 1; }));
  server.test().server().stopGracefully();

  idle[0]->send("GET /readyz" + get);
  auto r = idle[0]->readResponse();
  EXPECT_EQ(
      maskDate(r.head + r.body),
      testing::probeReply("503 Service Unavailable", "{\"status\":\"unavailable\",\"reason\":\"stopping\"}\n", true));
  EXPECT_TRUE(idle[0]->closedByPeer());

  idle[1]->send("HEAD /readyz" + get);
  const auto head = idle[1]->readHeadOnly();
  EXPECT_EQ(head.status, 503);
  EXPECT_EQ(head.header("Connection"), "close");
  EXPECT_TRUE(idle[1]->closedByPeer());

  idle[2]->send("GET /livez" + get);
  r = idle[2]->readResponse();
  EXPECT_EQ(maskDate(r.head + r.body), testing::probeReply("200 OK", "{\"status\":\"live\"}\n", true));
  EXPECT_TRUE(idle[2]->closedByPeer());

  // Any other path: the stop's own refusal.
  idle[3]->send("GET /other" + get);
  r = idle[3]->readResponse();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "server busy: shutting down\n");
  EXPECT_EQ(r.header("Connection"), "close");

  server.test().handler().releaseBusy();
  EXPECT_EQ(busy.readResponse().body, "done\n");
  EXPECT_TRUE(waitFor([&] { return server.test().served(); }));
  EXPECT_EQ(server.test().handler().dispatched(), std::vector<std::string>{"GET /busy"});
}

}  // namespace
}  // namespace orvik::probes::readiness_test
