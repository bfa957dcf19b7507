// Clients that look for OAuth metadata learn at once that there is none: the
// well-known discovery paths answer 404 with a small JSON body, without the
// access token but under the Origin rule, whether a token is set up or not.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;

// Blanks the one part of a reply that changes between runs, so that whole replies can be compared.
// A date in another format is left as it is and fails the comparison.
std::string maskDate(const std::string& raw) {
  static const std::regex date("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n");
  return std::regex_replace(raw, date, "Date: D\r\n");
}

// Builds the whole expected reply, byte for byte, with the header order fixed. `connection` is
// either empty or a complete header line with its own CRLF. Content-Length counts the newline that
// ends the body.
std::string notFound(std::string_view description, std::string_view connection = "") {
  const std::string body = R"({"error":"not_found","error_description":")" + std::string(description) + "\"}\n";
  return "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nCache-Control: no-store\r\nDate: D\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n" + std::string(connection) + "\r\n" + body;
}

constexpr std::string_view kWithToken = "this server offers no OAuth; it takes a static bearer token";
constexpr std::string_view kWithoutToken = "this server offers no OAuth and needs no token";

// Bare paths, paths with a further segment, one with a query and one with an encoded letter: %6F
// decodes to "o", so matching has to work on the decoded path without its query.
const char* const kDiscoveryPaths[] = {
    "/.well-known/oauth-protected-resource",       "/.well-known/oauth-protected-resource/mcp",
    "/.well-known/oauth-protected-resource/sse",   "/.well-known/oauth-authorization-server",
    "/.well-known/oauth-authorization-server/mcp", "/.well-known/oauth-authorization-server?x=1",
    "/.well-known/%6Fauth-authorization-server",
};

ConnectionRules withToken() {
  ConnectionRules rules;
  rules.accessToken = AccessToken("s3cret-token");
  return rules;
}

TEST(OAuthDiscoveryTest, DiscoveryPathsAnswer404JsonWithoutTheTokenOnOneKeepAliveConnection) {
  TestServer server(withToken());
  // One client serves the whole test, so a server that closed after a 404 would fail the next
  // request.
  HttpTestClient client(server.port());
  for (const char* path : kDiscoveryPaths) {
    client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: box.lan:3000\r\n\r\n");
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), notFound(kWithToken)) << path;
  }
  // A wrong token changes nothing.
  client.send("GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer nope\r\n\r\n");
  EXPECT_EQ(client.readResponse().status, 404);
  // HEAD: the same head, no body.
  client.send("HEAD /.well-known/oauth-protected-resource/mcp HTTP/1.1\r\nHost: x\r\n\r\n");
  // Content-Length still gives the size of the GET body although none follows, so only the head is
  // read.
  const testing::RawResponse head = client.readHeadOnly();
  // find() gives the start of the blank line's four characters; adding 4 keeps them in the
  // expected head.
  EXPECT_EQ(maskDate(head.head), notFound(kWithToken).substr(0, notFound(kWithToken).find("\r\n\r\n") + 4));
  // An empty list shows that the replies were made without dispatching to the handler.
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(OAuthDiscoveryTest, WithoutATokenSetUpTheSame404SaysSo) {
  TestServer server;
  for (const char* path : kDiscoveryPaths) {
    // Each request asks for the connection to be closed, so each needs a client of its own.
    HttpTestClient client(server.port());
    client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(maskDate(r.head + r.body), notFound(kWithoutToken, "Connection: close\r\n")) << path;
    EXPECT_TRUE(client.closedByPeer()) << path;
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(OAuthDiscoveryTest, OtherPathsStillWantTheTokenAndCrossOriginProbesAreRefused) {
  TestServer server(withToken());
  // Near misses of the discovery paths. A further segment such as "/mcp" is accepted after a full
  // name, but "resourcex" is not, so a match has to end at a segment boundary.
  const char* const others[] = {
      "/.well-known/oauth-protected-resourcex",
      "/.well-known/openid-configuration",
      "/.well-known/",
      "/mcp/.well-known/oauth-protected-resource",
      "/.well-known/oauth-authorization-servers/mcp",
  };
  for (const char* path : others) {
    HttpTestClient client(server.port());
    client.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, "unauthorized: a valid access token is required\n") << path;
    EXPECT_EQ(r.header("WWW-Authenticate"),
              R"(Bearer error_description="a static bearer token is required; this server offers no OAuth")")
        << path;
  }
  // The path is one that gets 404 without a token above. Here the Origin is neither loopback nor
  // equal to the Host, and that check has to win over the discovery answer.
  HttpTestClient browser(server.port());
  browser.send(
      "GET /.well-known/oauth-protected-resource HTTP/1.1\r\nHost: box.lan:3000\r\nOrigin: "
      "http://evil.example\r\n\r\n");
  EXPECT_EQ(browser.readResponse().status, 403);
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(OAuthDiscoveryTest, AProbeWithABodyIsAnsweredAndTheConnectionClosedUnread) {
  TestServer server(withToken());
  HttpTestClient client(server.port());
  // The body looks like a request and is 35 bytes of the 40 declared, so it never completes. The
  // reply must come without waiting for the rest, and closing keeps these bytes from being taken
  // for the next request.
  client.send(
      "POST /.well-known/oauth-authorization-server HTTP/1.1\r\nHost: x\r\nContent-Length: 40\r\n\r\n"
      "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n");
  const testing::RawResponse r = client.readResponse();
  EXPECT_EQ(maskDate(r.head + r.body), notFound(kWithToken, "Connection: close\r\n"));
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

}  // namespace
}  // namespace orvik::mcp
