// What a route's options make the connection do, over real sockets: a route
// without the token is served without it, a route answered from its head
// never reads a body (and closes the connection after one), and a route
// served while stopping is handed requests that every other path refuses;
// the rules that come before any route (Origin, framing, Host) hold for all.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "mcp/http/connection.hpp"
#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;
using testsupport::waitFor;

// Answers 200 "<name> <method> <path> body=<bytes read> declared=<0|1>";
// once the server is stopping, "<name> stopping" and ends the connection.
class Echo final : public RequestHandler {
 public:
  explicit Echo(std::string name) : name_(std::move(name)) {}
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override {
    namespace http = boost::beast::http;
    if (conn.stopping()) {
      shape.keepAlive = false;
      co_return co_await conn.refuse(plainTextReply(http::status::ok, name_ + " stopping", shape));
    }
    const std::string text = name_ + " " + std::string(req.method_string()) + " " + target.path +
                             " body=" + std::to_string(req.body().size()) +
                             " declared=" + (declaresBody(req) ? "1" : "0");
    co_return co_await conn.write(plainTextReply(http::status::ok, text, shape));
  }

 private:
  std::string name_;
};

ConnectionRules withToken() {
  ConnectionRules rules;
  rules.accessToken = AccessToken("s3cret-token");
  return rules;
}

constexpr std::string_view kToken = "Authorization: Bearer s3cret-token\r\n";

struct Routed {
  Echo open{"open"};      // no token, body read
  Echo headOnly{"head"};  // token, answered from the head
  Echo probe{"probe"};    // no token, from the head, served while stopping
  RouteTable table() {
    RouteTable routes;
    routes.add("/open", open, {.needsToken = false});
    routes.add("/head-only", headOnly, {.readsBody = false});
    routes.add("/probe", probe, {.needsToken = false, .readsBody = false, .servedWhileStopping = true});
    return routes;
  }
};

TEST(RouteOptionsTest, EachRouteAsksForTheTokenAndReadsTheBodyAsItsOptionsSay) {
  Routed routed;
  TestServer server(withToken(), {}, routed.table());
  struct Case {
    std::string name;
    std::string request;
    int status;
    std::string body;  // of a 200
  };
  const std::string token(kToken);
  const Case cases[] = {
      {"token-free route, body read", "POST /open HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 200,
       "open POST /open body=3 declared=1\n"},
      {"token-free route, a wrong token changes nothing",
       "GET /open HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\n\r\n", 200,
       "open GET /open body=0 declared=0\n"},
      {"head-only route without the token", "GET /head-only HTTP/1.1\r\nHost: x\r\n\r\n", 401, ""},
      {"head-only route with the token", "GET /head-only HTTP/1.1\r\nHost: x\r\n" + token + "\r\n", 200,
       "head GET /head-only body=0 declared=0\n"},
      {"token-free head-only route", "GET /probe?x=1 HTTP/1.1\r\nHost: x\r\n\r\n", 200,
       "probe GET /probe body=0 declared=0\n"},
      {"the handler's own path still wants the token", "GET /other HTTP/1.1\r\nHost: x\r\n\r\n", 401, ""},
      {"the handler's own path with it", "GET /other HTTP/1.1\r\nHost: x\r\n" + token + "\r\n", 200, "GET /other 0\n"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(c.request);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{"GET /other"});
}

TEST(RouteOptionsTest, ARouteAnsweredFromItsHeadNeverReadsABodyAndThenCloses) {
  Routed routed;
  TestServer server(withToken(), {}, routed.table());
  // Without a body the connection stays open, pipelined requests included.
  HttpTestClient keep(server.port());
  keep.send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\nGET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(keep.readResponse().body, "probe GET /probe body=0 declared=0\n");
  EXPECT_EQ(keep.readResponse().body, "probe GET /probe body=0 declared=0\n");
  keep.send("GET /probe HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(keep.readResponse().header("Connection"), std::nullopt);

  // A body, however framed, is left unread: what it holds is never taken for
  // a request, and the connection closes after the answer.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n" + std::string(kToken) + "\r\n";
  const std::string chunk = [&] {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", smuggled.size());
    return std::string(size) + "\r\n" + smuggled + "\r\n0\r\n\r\n";
  }();
  const std::string bodies[] = {
      "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled,
      "Transfer-Encoding: chunked\r\n\r\n" + chunk,
  };
  for (const std::string& path : {std::string("/probe"), std::string("/head-only")}) {
    for (const std::string& body : bodies) {
      HttpTestClient client(server.port());
      client.send("POST " + path + " HTTP/1.1\r\nHost: x\r\n" + std::string(kToken) + body);
      const testing::RawResponse r = client.readResponse();
      EXPECT_EQ(r.status, 200) << path << body;
      EXPECT_NE(r.body.find(" body=0 declared=1\n"), std::string::npos) << r.body;
      EXPECT_EQ(r.header("Connection"), "close") << path << body;
      EXPECT_TRUE(client.closedByPeer()) << path << body;
    }
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(RouteOptionsTest, OriginFramingAndHostComeBeforeAnyRoute) {
  Routed routed;
  TestServer server({}, {}, routed.table());
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"cross-site", "GET /probe HTTP/1.1\r\nHost: box.lan:3000\r\nOrigin: http://evil.example\r\n\r\n", 403},
      {"unknown framing", "GET /probe HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"no Host", "GET /probe HTTP/1.1\r\n\r\n", 400},
      {"two Hosts", "GET /open HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(c.request);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
}

TEST(RouteOptionsTest, OnlyARouteServedWhileStoppingIsHandedRequestsOnceAStopHasBegun) {
  Routed routed;
  TestServer server({}, {}, routed.table());
  const std::string get = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // Connections open before the stop (the listener closes with it), and a
  // held request that keeps the server draining.
  HttpTestClient busy(server.port());
  busy.send("GET /busy" + get);
  std::vector<std::unique_ptr<HttpTestClient>> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(std::make_unique<HttpTestClient>(server.port()));
    idle.back()->send("GET /probe" + get);
    EXPECT_EQ(idle.back()->readResponse().status, 200);
  }
  ASSERT_TRUE(waitFor([&] { return server.handler().dispatched().size() == 1; }));
  server.server().stopGracefully();

  idle[0]->send("GET /probe" + get);
  const testing::RawResponse answered = idle[0]->readResponse();
  EXPECT_EQ(answered.body, "probe stopping\n");
  EXPECT_EQ(answered.header("Connection"), "close");
  EXPECT_TRUE(idle[0]->closedByPeer());
  const char* const others[] = {"/open", "/head-only"};
  for (int i = 0; i < 2; ++i) {
    HttpTestClient& client = *idle[i + 1];
    client.send("GET " + std::string(others[i]) + get);
    const testing::RawResponse refused = client.readResponse();
    EXPECT_EQ(refused.status, 503) << others[i];
    EXPECT_EQ(refused.body, "server busy: shutting down\n") << others[i];
    EXPECT_TRUE(client.closedByPeer()) << others[i];
  }
  server.handler().releaseBusy();
  EXPECT_EQ(busy.readResponse().body, "done\n");
  EXPECT_TRUE(waitFor([&] { return server.served(); }));
}

}  // namespace
}  // namespace orvik::mcp
