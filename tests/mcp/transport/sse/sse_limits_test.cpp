// Limits that keep hostile or broken clients from holding the service's
// memory, descriptors and time: time limits, connection caps, byte budgets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mcp/model/json_reader.hpp"
#include "mcp/transport/harness.hpp"
#include "mcp/transport/sse/sse_transport.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using namespace sse_test;
using sse_test::messageEvent;  // not the one the transport writes with
using namespace std::chrono_literals;

HarnessOptions shortTimeLimits() {
  HarnessOptions options;
  options.rules.limits.firstByte = 300ms;
  options.rules.limits.idle = 300ms;
  options.rules.limits.head = 300ms;
  options.rules.limits.body = 300ms;
  return options;
}

TEST(SseTimeLimitsTest, ClientsThatStallAreLetGoAndHalfSentRequestsGet408) {
  Harness h(shortTimeLimits());
  Stream s = openStream(h.port());
  const auto streamQuiet = std::chrono::steady_clock::now();
  struct Case {
    std::string name;
    std::string sent;
    std::string reply;  // empty: closed without a reply
  };
  const Case cases[] = {
      {"nothing sent", "", ""},
      {"a head cut short", "POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nContent-Le",
       plainText("408 Request Timeout", "request timeout: the request head did not arrive within 300 ms",
                 "Connection: close\r\n")},
      {"a declared body never sent",
       "POST /message?sessionId=" + s.id + " HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n{\"jsonrpc\"",
       plainText("408 Request Timeout", "request timeout: the request body did not arrive within 300 ms",
                 "Connection: close\r\n")},
  };
  for (const auto& c : cases) {
    HttpTestClient client(h.port());
    if (!c.sent.empty()) client.send(c.sent);
    if (!c.reply.empty()) {
      RawResponse r = client.readResponse();
      EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.name;
    }
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
  // Idle between requests: served, then let go.
  HttpTestClient keepAlive(h.port());
  keepAlive.send(postRequest(s.id, ping("1")));
  EXPECT_EQ(keepAlive.readResponse().body, pong("1") + "\n");
  EXPECT_TRUE(keepAlive.closedByPeer());

  // The stream outlived every limit and still works: each of them has cut a
  // connection above, every one opened after the stream last had anything to
  // read or write.
  ASSERT_GT(std::chrono::steady_clock::now() - streamQuiet, 300ms);
  EXPECT_EQ(h.transport->sessionCount(), 1u);
  exchange(h.port(), postRequest(s.id, ping("2")));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("1")));
  EXPECT_EQ(s.nextEvent(), messageEvent(pong("2")));
}

TEST(SseTimeLimitsTest, AHeadTrickledByteByByteIsCutOffAtItsLimit) {
  Harness h(shortTimeLimits());
  HttpTestClient c(h.port());
  const std::string head = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Padding: aaaaaaaaaaaaaaaaaaaaaaaa\r\n\r\n";
  std::size_t sent = 0;
  for (; sent < head.size() && c.pending().empty(); ++sent) {
    try {
      c.send(head.substr(sent, 1));
    } catch (const std::exception&) {
      break;  // closed under us
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(sent, head.size());
  RawResponse r = c.readResponse();
  EXPECT_EQ(r.status, 408);
  EXPECT_EQ(h.transport->sessionCount(), 0u);
}

TEST(SseConnectionCapsTest, OneAddressCannotTakeEveryConnection) {
  HttpServerOptions serverOptions;
  serverOptions.caps = {.total = 3, .perAddress = 2};
  Harness h({}, serverOptions);
  const std::string fromAddress =
      plainText("503 Service Unavailable", "server busy: too many connections from your address",
                "Connection: close\r\nRetry-After: 1\r\n");
  const std::string inTotal = plainText("503 Service Unavailable", "server busy: too many connections",
                                        "Connection: close\r\nRetry-After: 1\r\n");

  std::vector<Stream> held;
  held.push_back(openStream(h.port()));
  held.push_back(openStream(h.port()));
  {
    HttpTestClient third(h.port());
    RawResponse r = third.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), fromAddress);
    EXPECT_TRUE(third.closedByPeer());
  }
  // Another address is still served, up to the total.
  HttpTestClient other(h.port(), 0, "127.0.0.2");
  other.send(postRequest(held[0].id, ping("1")));
  EXPECT_EQ(other.readResponse().body, pong("1") + "\n");
  {
    HttpTestClient beyond(h.port(), 0, "127.0.0.3");
    RawResponse r = beyond.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), inTotal);
  }
  // Closed connections give their places back (a closed stream too): the
  // stream's session is forgotten and its place taken by nothing but the
  // other stream and the POST connection from another address.
  held.pop_back();
  ASSERT_TRUE(
      testsupport::waitFor([&] { return h.transport->sessionCount() == 1 && h.server->openConnections() == 2; }));
  Stream again = openStream(h.port());
  EXPECT_EQ(again.head.status, 200);
}

TEST(SseConnectionCapsTest, CapsFollowTheDescriptorLimit) {
  struct Case {
    std::size_t descriptors;
    ConnectionCaps caps;
  };
  const Case cases[] = {
      {1024, {.total = 960, .perAddress = 840}},
      {20000, {.total = 19936, .perAddress = 17444}},
      {1048576, {.total = 32768, .perAddress = 28672}},
      {100, {.total = 50, .perAddress = 25}},
  };
  for (const auto& c : cases) {
    ConnectionCaps caps = capsForDescriptorLimit(c.descriptors);
    EXPECT_EQ(caps.total, c.caps.total) << c.descriptors;
    EXPECT_EQ(caps.perAddress, c.caps.perAddress) << c.descriptors;
  }
}

TEST(SseByteBudgetTest, APostBeyondTheRequestBudgetGets503AndSmallOnesGoOn) {
  HarnessOptions options;
  options.rules.limits.requestBytes = 16 * 1024;
  Harness h(std::move(options));
  Stream s = openStream(h.port());
  std::string big = ping(R"("big")");
  big.resize(20 * 1024, ' ');
  {
    HttpTestClient c(h.port());
    c.send(postRequest(s.id, big));
    RawResponse r = c.readResponse();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Retry-After"), "1");
    EXPECT_EQ(r.body, "server busy: too much request data in flight; try again shortly\n");
    EXPECT_TRUE(c.closedByPeer());
  }
  // A message whose answer could echo more than the budget is refused too.
  std::string echo = R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(4 * 1024, '<') + R"("})";
  EXPECT_EQ(exchange(h.port(), postRequest(s.id, echo)).status, 503);
  // Nothing held stays counted: ordinary requests are served.
  for (int i = 0; i < 3; ++i) {
    RawResponse r = exchange(h.port(), postRequest(s.id, ping(std::to_string(i))));
    EXPECT_EQ(r.body, pong(std::to_string(i)) + "\n");
    EXPECT_EQ(s.nextEvent(), messageEvent(pong(std::to_string(i))));
  }
}

TEST(SseByteBudgetTest, AMessageOfTooManyValuesIsRefusedUnread) {
  Harness h;
  Stream s = openStream(h.port());
  std::string many = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":[)";
  for (std::size_t i = 0; i < kMaxJsonValues; ++i) many += "0,";
  many += "0]}}";
  ASSERT_LE(many.size(), kBodyLimit);
  RawResponse r = exchange(h.port(), postRequest(s.id, many));
  EXPECT_EQ(maskDate(r.head + r.body),
            plainText("413 Payload Too Large", "request too large: too many JSON values: the limit is 16384",
                      "Connection: close\r\n"));
  // At the limit it is read and answered.
  std::string atLimit = R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"pad":[)";
  for (std::size_t i = 0; i + 7 < kMaxJsonValues; ++i) atLimit += "0,";  // 6 values around the array
  atLimit += "0]}}";
  EXPECT_EQ(exchange(h.port(), postRequest(s.id, atLimit)).body, pong("2") + "\n");
}

TEST(SseByteBudgetTest, StreamCopiesBeyondTheEventBudgetAreDroppedButThePostIsAnswered) {
  HarnessOptions options;
  options.sse.eventBytes = 300 * 1024;  // one large event, not two
  Harness h(std::move(options));
  Stream stalled = openStream(h.port(), 4096);
  // Another address: the stalled stream's address holds at most its share.
  Stream reader = openStream(h.port(), 0, "127.0.0.2");
  HttpTestClient poster(h.port());
  // Fill the stalled stream's socket buffers and its share of the budget.
  // Each POST gives the stream's writer a moment to move what it can into
  // the socket: only once the socket is full do events stay queued.
  for (int i = 0; i < 24; ++i) {
    poster.send(postRequest(stalled.id, toolsCall(std::to_string(i), "big")));
    ASSERT_EQ(poster.readResponse().status, 202);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The other stream's copy of a large response no longer fits; its POST
  // still carries it whole. Small events still fit.
  poster.send(postRequest(reader.id, toolsCall("100", "big")));
  RawResponse r = poster.readResponse();
  EXPECT_EQ(r.status, 202);
  EXPECT_GT(r.body.size(), 256u * 1024);
  poster.send(postRequest(reader.id, ping("101")));
  EXPECT_EQ(poster.readResponse().body, pong("101") + "\n");
  EXPECT_EQ(reader.nextEvent(), messageEvent(pong("101")));
}

TEST(SseByteBudgetTest, StreamsOneAddressLeavesUnreadCannotStarveAnotherAddresssEvents) {
  HarnessOptions options;
  options.sse.eventBytes = 2 * 1024 * 1024;  // a share of 512 KiB per address
  Harness h(std::move(options));
  // One address's streams read nothing; answers of 256 KiB pile up for them:
  // once their sockets are full, up to a MiB queued for each, more than the
  // whole budget.
  std::vector<Stream> stalled;
  for (int i = 0; i < 4; ++i) stalled.push_back(openStream(h.port(), 4096, "127.0.0.3"));
  HttpTestClient attacker(h.port(), 0, "127.0.0.3");
  // Each POST gives the streams' writers a moment to move what they can into
  // their sockets: only once those are full do events stay queued.
  for (int round = 0; round < 24; ++round) {
    for (const Stream& s : stalled) {
      attacker.send(postRequest(s.id, toolsCall(std::to_string(round), "big")));
      ASSERT_EQ(attacker.readResponse().status, 202);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Another address's stream gets every answer, large and small.
  Stream reader = openStream(h.port(), 0, "127.0.0.4");
  HttpTestClient poster(h.port(), 0, "127.0.0.4");
  poster.send(postRequest(reader.id, toolsCall("7", "big")));
  const RawResponse big = poster.readResponse();
  ASSERT_EQ(big.status, 202);
  poster.send(postRequest(reader.id, ping("8")));
  ASSERT_EQ(poster.readResponse().status, 202);
  std::string bigJson = big.body;
  bigJson.pop_back();  // the line feed after the JSON
  EXPECT_EQ(reader.nextEvent(), messageEvent(bigJson));
  EXPECT_EQ(reader.nextEvent(), messageEvent(pong("8")));
}

}  // namespace
}  // namespace orvik::mcp

namespace orvik::mcp {
namespace {

using namespace sse_test;
using sse_test::messageEvent;  // not the one the transport writes with
using namespace std::chrono_literals;

TEST(SseGracefulStopTest, CallsInFlightAreAnsweredAndStreamsEndWithACompleteBody) {
  Harness h;
  Stream s = openStream(h.port());
  HttpTestClient caller(h.port());
  caller.send(postRequest(s.id, toolsCall("1", "wait_for_cancel")));
  ASSERT_TRUE(h.probe->waitUntil([&] { return h.probe->waitStarted == 1; }));

  const auto began = std::chrono::steady_clock::now();
  h.server->stopGracefully();
  // The call saw its context end and its answer still went out, on the POST
  // and on the stream, before the stream's body was closed.
  RawResponse r = caller.readResponse();
  EXPECT_EQ(r.status, 202);
  EXPECT_NE(r.body.find("waited"), std::string::npos);
  EXPECT_TRUE(h.probe->waitSawCancel);
  EXPECT_NE(s.nextEvent().find("waited"), std::string::npos);
  EXPECT_EQ(s.nextEvent(), "");  // the last chunk
  EXPECT_TRUE(s.client->closedByPeer());
  h.serving.join();  // serve() returned
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  // New connections are no longer taken.
  EXPECT_THROW(HttpTestClient(h.port()).readResponse(), std::exception);
  h.serving = std::thread([] {});
}

}  // namespace
}  // namespace orvik::mcp

namespace orvik::mcp {
namespace {

using namespace sse_test;
using sse_test::messageEvent;  // not the one the transport writes with

TEST(SseAccessTokenTest, EveryPathWantsTheTokenAndNothingHappensWithoutIt) {
  HarnessOptions options;
  options.rules.accessToken = AccessToken("s3cret-token");
  Harness h(std::move(options));
  const std::string auth = "Authorization: Bearer s3cret-token\r\n";
  // A stream with the token, to see that nothing reaches it.
  HttpTestClient stream(h.port());
  stream.send("GET /sse HTTP/1.1\r\nHost: 127.0.0.1\r\n" + auth + "\r\n");
  ASSERT_EQ(stream.readHeadOnly().status, 200);
  const std::string endpoint = stream.readChunk();
  const std::string id = endpoint.substr(endpoint.find("sessionId=") + 10, 36);

  const std::string missing = plainText("401 Unauthorized", "unauthorized: a valid access token is required",
                                        "Connection: close\r\nWWW-Authenticate: Bearer error_description=\"a static "
                                        "bearer token is required; this server offers no OAuth\"\r\n");
  const std::string wrong = plainText("401 Unauthorized", "unauthorized: the access token is not valid",
                                      "Connection: close\r\nWWW-Authenticate: Bearer error=\"invalid_token\", "
                                      "error_description=\"the static bearer token is not valid; this server offers "
                                      "no OAuth\"\r\n");
  struct Case {
    std::string request;
    std::string reply;
  };
  const Case cases[] = {
      {"GET /sse HTTP/1.1\r\nHost: x\r\n\r\n", missing},
      {postRequest(id, toolsCall("1", "block")), missing},
      {postRequest(id, toolsCall("1", "block"), "Authorization: Bearer s3cret-tokeN\r\n"), wrong},
      {postRequest(id, toolsCall("1", "block"), "Authorization: Basic czNjcmV0LXRva2Vu\r\n"), missing},
      {postRequest(id, toolsCall("1", "block"), auth + auth), missing},
      {"GET /nowhere HTTP/1.1\r\nHost: x\r\n\r\n", missing},
  };
  for (const auto& c : cases) {
    RawResponse r = exchange(h.port(), c.request);
    EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
  }
  EXPECT_EQ(h.probe->blockStarted, 0);
  // With the token (scheme in any case) the request is served.
  RawResponse ok = exchange(h.port(), postRequest(id, ping("2"), "Authorization: bearer s3cret-token\r\n"));
  EXPECT_EQ(ok.body, pong("2") + "\n");
  EXPECT_EQ(stream.readChunk(), messageEvent(pong("2")));
}

}  // namespace
}  // namespace orvik::mcp
