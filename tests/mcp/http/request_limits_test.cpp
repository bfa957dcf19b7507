// What one request can make the server hold before it is refused: a chunk
// line or trailer that never ends, a head of countless fields, framing bytes
// beyond the request budget. Each is refused as soon as it passes its bound
// (not when the body's time limit runs out), and nothing is dispatched; a
// well-formed request at the limits is served, and a trailer never adds to
// the head checked before the body was read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/http/test_server.hpp"
#include "mcp/http_test_client.hpp"
#include "support/wait_for.hpp"

namespace orvik::mcp {
namespace {

using http_test::TestServer;
using testing::HttpTestClient;

const std::string kChunkedHead = "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(RequestLimitsTest, AChunkLineOrTrailerThatDoesNotEndGets400AtOnce) {
  TestServer server;  // the body's time limit is 30 s: a refusal within the client's 5 s is early
  struct Case {
    std::string name;
    std::string body;  // after the head; never finished
  };
  const Case cases[] = {
      {"endless chunk extension", "1;x=" + std::string(64 * 1024, 'a')},
      {"chunk size of endless leading zeros", std::string(64 * 1024, '0')},
      {"endless chunk extension after a chunk", "2\r\n{}\r\n1;x=" + std::string(64 * 1024, 'a')},
      {"endless trailer field", "2\r\n{}\r\n0\r\nX-Long: " + std::string(64 * 1024, 'a')},
      {"trailer of endless empty fields", "2\r\n{}\r\n0\r\n" + repeated("a:\r\n", 16 * 1024)},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(kChunkedHead + c.body);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 400) << c.name;
    EXPECT_EQ(r.body, "bad request: a chunk line or trailer longer than 4096 bytes\n") << c.name;
    EXPECT_EQ(r.header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
}

TEST(RequestLimitsTest, ChunkedBodiesWithinTheLimitsAreServedWhateverTheirFraming) {
  TestServer server;
  struct Case {
    std::string name;
    std::string body;
    std::string served;
  };
  const Case cases[] = {
      {"the body limit in one-byte chunks", repeated("1\r\na\r\n", 64 * 1024) + "0\r\n\r\n", "POST /upload 65536\n"},
      {"a chunk line just within its limit", "1;x=" + std::string(4000, 'a') + "\r\na\r\n0\r\n\r\n",
       "POST /upload 1\n"},
      {"a trailer just within its limit", "1\r\na\r\n0\r\nX-T: " + std::string(4000, 'a') + "\r\n\r\n",
       "POST /upload 1\n"},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    client.send(kChunkedHead + c.body);
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 200) << c.name;
    EXPECT_EQ(r.body, c.served) << c.name;
  }
}

TEST(RequestLimitsTest, TrailerFieldsNeverJoinTheHead) {
  TestServer server;
  HttpTestClient client(server.port());
  client.send(
      "POST /fields HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "2\r\n{}\r\n0\r\nHost: y\r\nAuthorization: Bearer t\r\nOrigin: http://evil.example\r\nX-Extra: 1\r\n\r\n");
  const testing::RawResponse r = client.readResponse();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "2\n");  // Host and Transfer-Encoding, as the head had them
}

TEST(RequestLimitsTest, AHeadOfMoreThanAHundredFieldsGets431BeforeItsBody) {
  TestServer server;
  struct Case {
    std::string name;
    std::string fields;  // besides Host and Content-Length
    int status;
  };
  const Case cases[] = {
      {"a hundred fields", repeated("X-F: v\r\n", 98), 200},
      {"a hundred and one fields", repeated("X-F: v\r\n", 99), 431},
      {"a 32 KiB head of empty fields", repeated("a:\r\n", 5800), 431},
  };
  for (const auto& c : cases) {
    HttpTestClient client(server.port());
    // The body is declared and, for the refused heads, never sent: the
    // refusal comes at once, not after the body's time limit.
    const bool sendBody = c.status == 200;
    client.send("POST /upload HTTP/1.1\r\nHost: x\r\n" + c.fields + "Content-Length: 2\r\n\r\n" +
                (sendBody ? "{}" : ""));
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status != 431) continue;
    EXPECT_EQ(r.body, "request header fields too large: more than 100 fields\n") << c.name;
    EXPECT_EQ(r.header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.closedByPeer()) << c.name;
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{"POST /upload"});
}

TEST(RequestLimitsTest, FramingBytesCountAgainstTheRequestBudget) {
  ConnectionRules rules;
  rules.limits.requestBytes = 256 * 1024;  // a share of 64 KiB per address
  TestServer server(std::move(rules));
  // 100 body bytes in chunks whose extensions (each within its limit) add
  // up to 300 KiB: far below the body limit, beyond the address's share.
  const std::string chunk = "1;x=" + std::string(3000, 'a') + "\r\na\r\n";
  {
    HttpTestClient client(server.port());
    client.send(kChunkedHead + repeated(chunk, 100) + "0\r\n\r\n");
    const testing::RawResponse r = client.readResponse();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_TRUE(client.closedByPeer());
  }
  EXPECT_EQ(server.handler().dispatched(), std::vector<std::string>{});
  // What it held is given back: the same body in few chunks is served.
  ASSERT_TRUE(testsupport::waitFor([&] { return server.handler().budget().used() == 0; }, std::chrono::seconds(5)));
  HttpTestClient next(server.port());
  next.send(kChunkedHead + "64\r\n" + std::string(100, 'a') + "\r\n0\r\n\r\n");
  EXPECT_EQ(next.readResponse().body, "POST /upload 100\n");
}

}  // namespace
}  // namespace orvik::mcp
