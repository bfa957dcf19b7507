// The HTTP server's handler: serves each connection under the connection
// rules and routes each request by its path to the transport form that
// serves it (404 otherwise).
#pragma once

#include <vector>

#include "mcp/http/byte_budget.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/http/connection_handler.hpp"
#include "mcp/http/connection_rules.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

class Router final : public ConnectionHandler, private RequestHandler {
 public:
  // The transports must outlive the router; the first that serves a path
  // takes its requests.
  Router(ConnectionRules rules, std::vector<Transport*> transports);

  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                               ConnectionLimiter::Slot slot) override;
  void cancelCalls() override;
  void finishStreams() override;
  std::size_t callsInFlight() const override;
  std::size_t openStreams() const override;
  // Bytes the request budget holds now. Any thread.
  std::size_t requestBytesInUse() const { return requestBudget_.used(); }

 private:
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  const ConnectionRules rules_;
  ByteBudget requestBudget_;
  std::vector<Transport*> transports_;
};

}  // namespace orvik::mcp
