// The HTTP server's handler: serves each connection under the connection
// rules and hands each request to the route its path has: the transports'
// paths, the OAuth discovery paths and whatever else start-up adds (404
// otherwise).
#pragma once

#include <vector>

#include "mcp/http/byte_budget.hpp"
#include "mcp/http/connection_handler.hpp"
#include "mcp/http/connection_rules.hpp"
#include "mcp/http/route_table.hpp"
#include "mcp/http/stop_participant.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

class Router final : public ConnectionHandler {
 public:
  // Routes `routes`, the OAuth discovery paths and each transport's paths
  // with the default route options; a path routed twice throws
  // std::logic_error. The transports, and the handlers of `routes`, must
  // outlive the router.
  Router(ConnectionRules rules, std::vector<Transport*> transports, RouteTable routes = {});

  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                               ConnectionLimiter::Slot slot) override;
  // Bytes the request budget holds now. Any thread.
  std::size_t requestBytesInUse() const { return requestBudget_.used(); }

  // What a graceful stop ends and waits for: the transports
  // (HttpServerOptions::stopParticipants).
  std::vector<StopParticipant*> stopParticipants() const;

 private:
  const ConnectionRules rules_;
  ByteBudget requestBudget_;
  std::vector<Transport*> transports_;
  RouteTable routes_;
};

}  // namespace orvik::mcp
