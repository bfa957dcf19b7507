// What either probe answers to what a client may send it: GET and HEAD only,
// no body, no token, and the rules of every path (Origin, limits) as
// elsewhere. Only the two exact paths are probes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/http_test_client.hpp"
#include "probes/probed_server.hpp"

namespace orvik::probes {
namespace {

using mcp::testing::HttpTestClient;
using testing::maskDate;
using testing::ProbedServer;
using testing::ProbedServerOptions;

// Sends raw request text to a running probe server and compares the whole reply, its head or its
// status with what is expected, the Date masked. With an access token set, a 200 shows that a
// probe wants none, and a 401 that the path was not taken for a probe. Each test that sets the
// token ends by checking that the handler dispatched nothing, which catches a request that got
// past the probes even if its reply looked right.
const std::string kLive = "{\"status\":\"live\"}\n";
const std::string kReady = "{\"status\":\"ready\"}\n";

// The token must equal the one inside the `smuggled` request below. Were they to differ, that
// request would be refused for its token, and an empty dispatch list would say nothing about the
// body.
ProbedServerOptions withToken() {
  ProbedServerOptions options;
  options.rules.accessToken = mcp::AccessToken("s3cret-token");
  return options;
}

// The header order is part of the comparison: `Connection: close`, when present, stands before
// `Allow`. The length counts the final newline, so it is 48 for /livez and 49 for /readyz.
std::string methodNotAllowed(std::string_view path, bool closing) {
  const std::string body = "method not allowed: " + std::string(path) + " answers GET and HEAD\n";
  return "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + (closing ? "Connection: close\r\n" : "") + "Allow: GET, HEAD\r\n\r\n" +
         body;
}

TEST(ProbeRequestTest, GetAndHeadAreAnsweredWithoutTheTokenOnOneKeepAliveConnection) {
  ProbedServer server(withToken());
  HttpTestClient client(server.port());
  struct Case {
    std::string request;
    std::string body;
  };
  // These vary what must not matter to a probe: a query, a wrong token, an escaped letter (%72 is
  // `r`), an absolute URL as the target and a local Origin. They share one connection, so a reply
  // that closed it or sent a wrong length would break the next case.
  const Case cases[] = {
      {"GET /livez HTTP/1.1\r\nHost: box.lan:3000\r\n\r\n", kLive},
      {"GET /readyz HTTP/1.1\r\nHost: box.lan:3000\r\n\r\n", kReady},
      {"GET /livez?verbose=1 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer wrong\r\n\r\n", kLive},
      {"GET /%72eadyz HTTP/1.1\r\nHost: x\r\nUser-Agent: kube-probe/1.31\r\nAccept: */*\r\n\r\n", kReady},
      {"GET http://box.lan:3000/readyz HTTP/1.1\r\nHost: box.lan:3000\r\n\r\n", kReady},
      {"GET /readyz HTTP/1.1\r\nHost: x\r\nOrigin: http://localhost:8080\r\n\r\n", kReady},
  };
  for (const auto& c : cases) {
    client.send(c.request);
    const auto r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), testing::probeReply("200 OK", c.body)) << c.request;
  }
  // HEAD: the same head, no body.
  for (const auto& [path, body] : {std::pair{"/livez", kLive}, std::pair{"/readyz", kReady}}) {
    client.send("HEAD " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto head = client.readHeadOnly();
    // The expected head is cut from the GET reply, the + 4 keeping the blank line. Content-Length
    // therefore stays that of the body not sent, 18 for /livez and 19 for /readyz.
    const std::string whole = testing::probeReply("200 OK", body);
    EXPECT_EQ(maskDate(head.head), whole.substr(0, whole.find("\r\n\r\n") + 4)) << path;
  }
  // Body bytes wrongly sent after a HEAD would be read here as the start of this reply.
  client.send("GET /livez HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse().body, kLive);
  EXPECT_EQ(server.test().handler().dispatched(), std::vector<std::string>{});
}

TEST(ProbeRequestTest, OtherMethodsGet405AndABodyIsRefusedUnread) {
  ProbedServer server(withToken());
  // A complete request with the right token, sent as a body. If the server read those bytes as a
  // second request, the handler would log it and the last check of this test would fail.
  const std::string smuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer s3cret-token\r\n\r\n";
  const std::string withBody = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n\r\n" + smuggled;
  for (const char* path : {"/livez", "/readyz"}) {
    struct Case {
      std::string request;
      std::string reply;  // Date masked
      bool closes;
    };
    const std::string bodyRefused = "bad request: " + std::string(path) + " takes no body\n";
    const std::string refusedReply =
        "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
        "X-Content-Type-Options: nosniff\r\nDate: D\r\nContent-Length: " +
        std::to_string(bodyRefused.size()) + "\r\nConnection: close\r\n\r\n" + bodyRefused;
    // `Content-Length: 0` counts as no body, so PUT keeps its connection. POST with a body gets
    // 405 and not 400: the method decides first. The last case never sends its 60000 bytes, so the
    // reply must come without waiting for them.
    const Case cases[] = {
        {"POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", methodNotAllowed(path, false), false},
        {"PUT " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
         methodNotAllowed(path, false), false},
        {"DELETE " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", methodNotAllowed(path, false), false},
        {"OPTIONS " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", methodNotAllowed(path, false), false},
        {"BREW " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n", methodNotAllowed(path, false), false},
        {"POST " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + withBody, methodNotAllowed(path, true), true},
        {"GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + withBody, refusedReply, true},
        {"GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         refusedReply, true},
        {"GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\n", refusedReply, true},
    };
    for (const auto& c : cases) {
      HttpTestClient client(server.port());
      client.send(c.request);
      const auto r = client.readResponse();
      EXPECT_EQ(maskDate(r.head + r.body), c.reply) << c.request;
      if (c.closes) {
        EXPECT_TRUE(client.closedByPeer()) << c.request;
        continue;
      }
      // The connection goes on.
      client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(client.readResponse().status, 200) << c.request;
    }
  }
  EXPECT_EQ(server.test().handler().dispatched(), std::vector<std::string>{});
}

TEST(ProbeRequestTest, TheRulesOfEveryPathHoldAndOnlyTheExactPathsAreProbes) {
  ProbedServer server(withToken());
  struct Case {
    std::string request;
    int status;
  };
  const Case cases[] = {
      // Cross-site, malformed and oversized requests are refused before any probe.
      {"GET /readyz HTTP/1.1\r\nHost: box.lan:3000\r\nOrigin: http://evil.example\r\n\r\n", 403},
      {"GET /livez HTTP/1.1\r\n\r\n", 400},
      {"GET /livez HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400},
      {"GET /readyz HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40 * 1024, 'a') + "\r\n\r\n", 431},
      {"GET /readyz HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n", 413},
      // Other paths near the probes' are the handler's, and want the token.
      {"GET /livez/ HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /readyz/x HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /LIVEZ HTTP/1.1\r\nHost: x\r\n\r\n", 401},
      {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", 401},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(c.request);
    // The message is cut to 80 characters because one request carries a 40 KiB header.
    EXPECT_EQ(client.readResponse().status, c.status) << c.request.substr(0, 80);
  }
  EXPECT_EQ(server.test().handler().dispatched(), std::vector<std::string>{});
}

TEST(ProbeRequestTest, AnHttp10ProbeIsAnsweredAndTheConnectionCloses) {
  ProbedServer server;
  HttpTestClient client(server.port());
  client.send("GET /readyz HTTP/1.0\r\n\r\n");
  const auto r = client.readResponse();
  // The first 17 characters are the status line with its CRLF. The request has no Host, which
  // under HTTP/1.1 is a 400 in the test above.
  EXPECT_EQ(r.head.substr(0, 17), "HTTP/1.0 200 OK\r\n");
  EXPECT_EQ(r.body, kReady);
  EXPECT_TRUE(client.closedByPeer());
}

}  // namespace
}  // namespace orvik::probes
