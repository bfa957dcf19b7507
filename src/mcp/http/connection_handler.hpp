// What the HTTP server hands its accepted connections to.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp/http/connection_limiter.hpp"

namespace orvik::mcp {

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // Serves the requests of one accepted connection until it closes. Runs on
  // the socket's executor, the one event loop that serves the connection.
  // `slot` counts the connection (an open stream included) until it closes.
  // Throws only on surprises, which end just this connection.
  virtual boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                                       ConnectionLimiter::Slot slot) = 0;
};

}  // namespace orvik::mcp
