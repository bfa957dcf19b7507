// Request framing: a Transfer-Encoding other than chunked alone makes a
// request's length unknown, so it gets 400 and the connection closes, and
// nothing after its head is ever read as a request (no smuggling).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;

// A complete request, sent as the "body" of the request under test.
const std::string kSmuggled = "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n";

std::string postHead(std::string_view framing, std::string_view version = "HTTP/1.1") {
  return "POST /upload " + std::string(version) + "\r\nHost: x\r\n" + std::string(framing) + "\r\n";
}

TEST(TransferEncodingTest, AnyCodingButChunkedAloneGets400AndNothingAfterTheHeadIsRead) {
  TestServer server;
  struct Case {
    std::string framing;  // header lines
    std::string version = "HTTP/1.1";
  };
  const Case cases[] = {
      {"Transfer-Encoding: gzip\r\n"},
      {"Transfer-Encoding: identity\r\n"},
      {"Transfer-Encoding: xchunked\r\n"},
      {"Transfer-Encoding: chunkedx\r\n"},
      {"Transfer-Encoding: chunked, identity\r\n"},
      {"Transfer-Encoding: chunked, chunked\r\n"},
      {"Transfer-Encoding: chunked,chunked\r\n"},
      {"Transfer-Encoding: gzip, chunked\r\n"},
      {"Transfer-Encoding: identity, chunked\r\n"},
      {"Transfer-Encoding: chunked;q=1\r\n"},
      {"Transfer-Encoding: chunked,\r\n"},
      {"Transfer-Encoding: ,chunked\r\n"},
      {"Transfer-Encoding: \"chunked\"\r\n"},
      {"Transfer-Encoding:\r\n"},
      {"Transfer-Encoding: \r\n"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding:\r\n"},
      {"Transfer-Encoding: chunked\r\nContent-Length: 0\r\n"},
      {"Content-Length: 0\r\nTransfer-Encoding: chunked\r\n"},
      {"Transfer-Encoding: gzip\r\nContent-Length: 0\r\n"},
      {"Content-Length: 0\r\nTransfer-Encoding: gzip\r\n"},
      {"Content-Length: " + std::to_string(kSmuggled.size()) + "\r\nTransfer-Encoding: identity\r\n"},
      {"Transfer-Encoding: chunked\r\n", "HTTP/1.0"},
      {"Transfer-Encoding: gzip\r\n", "HTTP/1.0"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(postHead(c.framing, c.version) + kSmuggled);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 400) << c.framing;
    // HTTP/1.0 closes without saying so.
    if (c.version == "HTTP/1.1") {
      EXPECT_EQ(r.header("Connection"), "close") << c.framing;
    }
    EXPECT_TRUE(client.closedByPeer()) << c.framing;
  }
  // Not the request, nor the one in its body, reached the handler.
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(TransferEncodingTest, ChunkedInAnyLetterCaseAndWithSpacesAroundIsRead) {
  TestServer server;
  const std::string chunkedBody = "5\r\nhello\r\n0\r\n\r\n";
  const std::string codings[] = {"chunked", "Chunked", "CHUNKED", "  chunked", "chunked  ", "\tchunked\t"};
  for (const auto& coding : codings) {
    HttpTestClient client(server.port());
    client.send(postHead("Transfer-Encoding:" + coding + "\r\n") + chunkedBody + kSmuggled);
    EXPECT_EQ(client.readResponse().body, "POST /upload 5\n") << coding;
    // What follows the body is the next request, read as one.
    EXPECT_EQ(client.readResponse().body, "GET /smuggled 0\n") << coding;
  }
}

TEST(TransferEncodingTest, AKeepAliveConnectionClosesAtTheFirstBadFraming) {
  TestServer server;
  HttpTestClient client(server.port());
  client.send("GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(client.readResponse().status, 200);
  client.send(postHead("Transfer-Encoding: gzip\r\n") + kSmuggled);
  const testing::RawResponse r = client.readResponse();
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "bad request: the only transfer coding taken is chunked, alone\n");
  EXPECT_TRUE(client.closedByPeer());
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{"GET /first"});
}

}  // namespace
}  // namespace orvik::mcp
