// What the HTTP server hands its accepted connections to, and asks for when
// it shuts down.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>

#include "mcp/http/connection_limiter.hpp"

namespace orvik::mcp {

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // Serves the requests of one accepted connection until it closes. Runs on
  // the socket's executor, the one event loop that serves the connection. `slot` counts the connection (an open
  // stream included) until it closes. Throws only on surprises, which end
  // just this connection.
  virtual boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                                       ConnectionLimiter::Slot slot) = 0;

  // Ends the work in flight (tool calls being awaited) so that it returns.
  // Any thread; called again and again during a stop, while requests
  // dispatched before it may still start calls.
  virtual void cancelCalls() = 0;
  // Ends every open stream once what is queued on it is written. Any thread.
  virtual void finishStreams() = 0;

  // What a graceful stop waits for.
  virtual std::size_t callsInFlight() const = 0;
  virtual std::size_t openStreams() const = 0;
};

}  // namespace orvik::mcp
