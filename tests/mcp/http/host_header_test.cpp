// The Host header of every request: an HTTP/1.1 request without one, and any
// request with several, gets 400 and the connection closes; HTTP/1.0 may go
// without.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;

TEST(HostHeaderTest, AMissingOrRepeatedHostGets400) {
  TestServer server;
  // The reason lacks the newline that ends the reply's body; the loop adds it.
  struct Case {
    std::string request;
    std::string reason;
  };
  const std::string missing = "bad request: an HTTP/1.1 request needs a Host header";
  const std::string several = "bad request: several Host headers";
  // Header names are matched whole and without regard to case: X-Host is no Host, and "host" is a
  // second one. Several are refused even when the values agree or one is empty, and HTTP/1.0 is
  // excused only from having none.
  const Case cases[] = {
      {"GET /a HTTP/1.1\r\n\r\n", missing},
      {"GET /a HTTP/1.1\r\nX-Host: x\r\n\r\n", missing},
      {"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", missing},
      {"GET /a HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n", several},
      {"GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", several},
      {"GET /a HTTP/1.1\r\nHost: x\r\nAccept: */*\r\nhost: y\r\n\r\n", several},
      {"GET /a HTTP/1.1\r\nHost:\r\nHost: x\r\n\r\n", several},
      {"GET /a HTTP/1.0\r\nHost: x\r\nHost: y\r\n\r\n", several},
  };
  for (const auto& c : cases) {
    // A new connection for each case, since each refusal closes the one it came on.
    HttpTestClient client(server.port());
    client.send(c.request);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 400) << c.request;
    EXPECT_EQ(r.body, c.reason + "\n") << c.request;
    // HTTP/1.0 closes without saying so.
    if (c.request.find("HTTP/1.1") != std::string::npos) {
      EXPECT_EQ(r.header("Connection"), "close") << c.request;
    }
    // Checked after the whole reply was read, so the client gets the reason before the connection
    // ends.
    EXPECT_TRUE(client.closedByPeer()) << c.request;
  }
  // The refusals come before dispatch: the handler has seen none of these requests, not even the
  // POST with a complete body.
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(HostHeaderTest, OneHostOrHttp10WithoutIsServed) {
  TestServer server;
  // The value is not judged here: a name with a port and an empty value both pass, because only
  // the number of Host headers matters.
  const std::string requests[] = {
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /a HTTP/1.1\r\nhost: box.lan:3000\r\n\r\n",
      "GET /a HTTP/1.1\r\nHost:\r\n\r\n",  // empty: a target without an authority
      "GET /a HTTP/1.0\r\n\r\n",
      "GET /a HTTP/1.0\r\nHost: x\r\n\r\n",
  };
  for (const auto& request : requests) {
    HttpTestClient client(server.port());
    client.send(request);
    // The body comes from the handler, so it proves dispatch, which a status alone would not.
    EXPECT_EQ(client.readResponse().body, "GET /a 0\n") << request;
  }
}

TEST(HostHeaderTest, AKeepAliveConnectionEndsAtItsFirstRequestWithoutHost) {
  TestServer server;
  HttpTestClient client(server.port());
  // All three requests go out in one send, so the third may already be waiting at the server when
  // the second is refused. It is valid by itself, but must be dropped with the connection.
  client.send(
      "GET /first HTTP/1.1\r\nHost: x\r\n\r\nGET /second HTTP/1.1\r\n\r\nGET /third HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse().body, "GET /first 0\n");
  EXPECT_EQ(client.readResponse().status, 400);
  // No third reply may come between the 400 and the close.
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{"GET /first"});
}

}  // namespace
}  // namespace orvik::mcp
