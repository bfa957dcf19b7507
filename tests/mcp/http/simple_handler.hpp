// A ConnectionHandler for tests of the HTTP layer alone: every connection is
// served as an HttpConnection under the default rules; a test answers the
// requests of every path (but OAuth discovery) by overriding serveRequest.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <utility>

#include "mcp/http/connection.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/http/oauth_discovery.hpp"
#include "mcp/http/route_table.hpp"

namespace orvik::mcp::http_test {

class SimpleHandler : public ConnectionHandler, protected RequestHandler {
 public:
  SimpleHandler() {
    addOAuthDiscoveryRoutes(routes_);
    routes_.addFallback(*this);
  }
  SimpleHandler(const SimpleHandler&) = delete;
  SimpleHandler& operator=(const SimpleHandler&) = delete;

  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                               ConnectionLimiter::Slot slot) override {
    HttpConnection conn{std::move(socket), std::move(slot), rules_, budget_};
    co_await conn.run(routes_);
  }

 private:
  ConnectionRules rules_;
  ByteBudget budget_{1024 * 1024};
  RouteTable routes_;
};

}  // namespace orvik::mcp::http_test
