/*
 * Fills one route table at construction, then runs each accepted connection against it under
 * shared rules.
 */
#include "mcp/transport/router.hpp"

#include <utility>

#include "mcp/http/connection.hpp"
#include "mcp/http/oauth_discovery.hpp"

namespace orvik::mcp {

// The budget's size comes from the member rules_, as the parameter is already moved from; rules_
// must therefore stay declared before requestBudget_.
Router::Router(ConnectionRules rules, std::vector<Transport*> transports, RouteTable routes)
    : rules_(std::move(rules)),
      requestBudget_(rules_.limits.requestBytes),
      transports_(std::move(transports)),
      routes_(std::move(routes)) {
  addOAuthDiscoveryRoutes(routes_);
  for (Transport* t : transports_) {
    // The table gets a reference to the transport, not ownership.
    for (std::string& path : t->paths()) routes_.add(std::move(path), *t);
  }
}

boost::asio::awaitable<void> Router::serveConnection(boost::asio::ip::tcp::socket socket,
                                                     ConnectionLimiter::Slot slot) {
  HttpConnection conn{std::move(socket), std::move(slot), rules_, requestBudget_};
  co_await conn.run(routes_);
}

std::vector<StopParticipant*> Router::stopParticipants() const {
  // The range constructor converts each Transport pointer to its StopParticipant base.
  return std::vector<StopParticipant*>(transports_.begin(), transports_.end());
}

}  // namespace orvik::mcp
