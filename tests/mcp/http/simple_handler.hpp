// A ConnectionHandler for tests of the HTTP layer alone: every connection is
// served as an HttpConnection under the default rules, with no calls and no
// streams to end; a test answers the requests by overriding serveRequest.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <utility>

#include "mcp/http/connection.hpp"
#include "mcp/http/http_server.hpp"

namespace orvik::mcp::http_test {

class SimpleHandler : public ConnectionHandler, protected RequestHandler {
 public:
  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                               ConnectionLimiter::Slot slot) override {
    HttpConnection conn{std::move(socket), std::move(slot), rules_, budget_};
    co_await conn.run(*this);
  }
  void cancelCalls() override {}
  void finishStreams() override {}
  std::size_t callsInFlight() const override { return 0; }
  std::size_t openStreams() const override { return 0; }

 private:
  ConnectionRules rules_;
  ByteBudget budget_{1024 * 1024};
};

}  // namespace orvik::mcp::http_test
