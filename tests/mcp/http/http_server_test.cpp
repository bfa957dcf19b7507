/*
 * Runs an HttpServer on real sockets and checks which addresses it accepts, the wording of its
 * listen errors and how it stops. The handler answers each request 404, so a 404 at the client
 * shows that the request got through to the handler and back. listen() gives either a server or an
 * error; serve() then blocks its thread until stop() is called. Tests ask for port 0 and read the
 * real port back, so they need no fixed free port.
 */
#include "mcp/http/http_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <thread>

#include "mcp/http/connection.hpp"
#include "mcp/http/simple_handler.hpp"
#include "mcp/http_test_client.hpp"

namespace orvik::mcp {
namespace {

// Serves every connection under the default rules and answers every request
// 404, as a server without routes would.
class NoRoutes final : public http_test::SimpleHandler {
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest&, const RequestTarget&,
                                            ReplyShape shape) override {
    co_return co_await conn.write(plainTextReply(boost::beast::http::status::not_found, "404 page not found", shape));
  }
};

// The handler is a fixture member, so it outlives the servers, which are locals of the test
// bodies.
class HttpServerTest : public ::testing::Test {
 protected:
  NoRoutes transport_;
};

// Serves `server` on a thread for the scope's life.
class Serving {
 public:
  explicit Serving(HttpServer& s) : server_(s), thread_([this] { error_ = server_.serve(); }) {}
  // join() waits for serve() to return, so stop() has to come first.
  ~Serving() {
    server_.stop();
    thread_.join();
  }

 private:
  HttpServer& server_;
  Error error_;
  // Declared last: members are initialised in declaration order, and the thread uses server_ and
  // error_ as soon as it starts.
  std::thread thread_;
};

bool ipv6Loopback() {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc);
  boost::system::error_code ec;
  a.open(boost::asio::ip::tcp::v6(), ec);
  // Skipped when open() failed, so that ec keeps the first failure.
  if (!ec) a.bind({boost::asio::ip::address_v6::loopback(), 0}, ec);
  return !ec;
}

TEST_F(HttpServerTest, AnEphemeralPortIsServed) {
  auto server = HttpServer::listen("127.0.0.1:0", transport_);
  ASSERT_TRUE(server.ok()) << server.error().message();
  ASSERT_NE((*server)->port(), 0);
  Serving serving(**server);
  testing::HttpTestClient c((*server)->port());
  c.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(c.readResponse().body, "404 page not found\n");
}

TEST_F(HttpServerTest, AllAddressesMeansIPv4AndIPv6) {
  auto server = HttpServer::listen(":0", transport_);
  ASSERT_TRUE(server.ok()) << server.error().message();
  Serving serving(**server);
  testing::HttpTestClient v4((*server)->port());
  v4.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(v4.readResponse().status, 404);

  // The skip ends the test here, after the IPv4 half has already been checked.
  if (!ipv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket v6(ioc);
  boost::system::error_code ec;
  v6.connect({boost::asio::ip::address_v6::loopback(), (*server)->port()}, ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(HttpServerTest, APortInUseIsReportedLikeThis) {
  // Never served: a listening socket is enough to hold the port.
  auto first = HttpServer::listen(":0", transport_);
  ASSERT_TRUE(first.ok()) << first.error().message();
  const std::string port = std::to_string((*first)->port());

  auto all = HttpServer::listen(":" + port, transport_);
  ASSERT_FALSE(all.ok());
  EXPECT_EQ(all.error().message(), "listen tcp :" + port + ": bind: address already in use");

  // The wildcard listener blocks the port for a single address too.
  auto v4 = HttpServer::listen("127.0.0.1:" + port, transport_);
  ASSERT_FALSE(v4.ok());
  EXPECT_EQ(v4.error().message(), "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
}

TEST_F(HttpServerTest, MalformedAddressesAreRefused) {
  struct Case {
    const char* address;
    const char* error;
  };
  const Case cases[] = {
      {"3000", "listen tcp 3000: address 3000: missing port in address"},
      {":http", "listen tcp :http: address http: invalid port"},
      {":70000", "listen tcp :70000: address 70000: invalid port"},
      {"127.0.0.1:", "listen tcp 127.0.0.1:: address : invalid port"},
  };
  for (const auto& c : cases) {
    auto server = HttpServer::listen(c.address, transport_);
    ASSERT_FALSE(server.ok()) << c.address;
    EXPECT_EQ(server.error().message(), c.error);
  }
}

TEST_F(HttpServerTest, StopEndsServeWithoutAnError) {
  auto server = HttpServer::listen("127.0.0.1:0", transport_);
  ASSERT_TRUE(server.ok());
  // Starts as an error, so the last check passes only if serve() has returned and overwritten it.
  Error result(std::string("not returned"));
  // Nothing waits for the thread to enter serve(), so stop() may run first; serve() has to return
  // in that order too, or join() would hang.
  std::thread t([&] { result = (*server)->serve(); });
  (*server)->stop();
  t.join();
  EXPECT_FALSE(result) << result.message();
}

}  // namespace
}  // namespace orvik::mcp
