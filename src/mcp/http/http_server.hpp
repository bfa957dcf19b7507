// The HTTP/1.1 listener: accepts connections and serves each on a coroutine
// of its own through a ConnectionHandler. Connections beyond the caps get 503
// and are closed at once.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mcp/http/connection_handler.hpp"
#include "mcp/http/connection_limiter.hpp"
#include "mcp/http/host_port.hpp"

namespace orvik::mcp {

struct HttpServerOptions {
  // Run the connections' coroutines, tool calls included; never block. Two
  // on two cores: one is faster for a single client (no hand-offs between
  // them), but takes a third less at a thousand sessions.
  int ioThreads = 2;
  // Signals that stop the server gracefully (stopGracefully); a second one
  // ends the process at once. None by default.
  std::vector<int> stopSignals;
  // Caps on open connections; zeros take them from the soft descriptor
  // limit when listening (capsForDescriptorLimit).
  ConnectionCaps caps;
  // Told why a connection ended on an exception (it ends just that one).
  // Called on an I/O thread; must not block.
  std::function<void(std::string_view)> onConnectionError;
};

class HttpServer {
 public:
  // Binds and listens on `address`, "host:port". An empty host (":3000")
  // listens on all addresses, IPv6 and IPv4 (IPv4 only where IPv6 is
  // unavailable); port 0 picks a free port. Fails with texts like
  // "listen tcp :3000: bind: address already in use".
  // `handler` must outlive the server.
  static Result<std::unique_ptr<HttpServer>> listen(std::string_view address, ConnectionHandler& handler,
                                                    HttpServerOptions options = {});
  // The same with an address read already, as the service's settings hold it.
  static Result<std::unique_ptr<HttpServer>> listen(const ListenAddress& address, ConnectionHandler& handler,
                                                    HttpServerOptions options = {});

  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  // Call stop() and let serve() return first. Cancels tool calls still in
  // flight.
  ~HttpServer();

  // The bound port (useful with port 0).
  std::uint16_t port() const { return port_; }
  const ConnectionCaps& caps() const { return limiter_.caps(); }
  // Connections holding a place under the caps. Any thread.
  std::size_t openConnections() const { return limiter_.open(); }

  // Serves on ioThreads threads of its own until stop(), this thread waiting;
  // returns no error then, or the error that ended accepting.
  Error serve();

  // Makes serve() return; open connections stop being served. Any thread.
  void stop();

  // Stops accepting and dispatching: a request read from then on gets 503
  // and its connection closes. Cancels the tool calls in flight and waits
  // until every request dispatched before is answered (a call with its
  // cancellation), then ends every open stream with a proper end of its
  // body, and makes serve() return: within `limit` whatever is left. Any
  // thread.
  void stopGracefully(std::chrono::steady_clock::duration limit = std::chrono::milliseconds(1500));

  // The signal that stopped the server, or 0.
  int stopSignal() const { return stopSignal_.load(); }

 private:
  HttpServer(ConnectionHandler& handler, HttpServerOptions options, std::string address);
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> drainAndStop(std::chrono::steady_clock::duration limit);
  void runIo();
  // Answers a connection that is over a cap with 503 and closes it.
  static void refuse(boost::asio::ip::tcp::socket& socket, ConnectionLimiter::Refusal why);

  // Outlives ioc_: the connection frames destroyed with it give their slots back.
  ConnectionLimiter limiter_;
  // Declared early, destroyed late: connection frames die with it.
  boost::asio::io_context ioc_;
  // The accept loop and a graceful stop, which closes the acceptor, run here.
  boost::asio::strand<boost::asio::io_context::executor_type> acceptStrand_;
  boost::asio::ip::tcp::acceptor acceptor_;
  ConnectionHandler& handler_;
  HttpServerOptions options_;
  std::string address_;
  std::uint16_t port_ = 0;

  std::atomic<int> stopSignal_{0};
  std::mutex errorMu_;
  Error acceptError_;
};

}  // namespace orvik::mcp
