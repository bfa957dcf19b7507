// The HTTP/1.1 listener: accepts connections and serves each on a coroutine
// of its own through a ConnectionHandler. Each I/O thread runs an event loop
// of its own; a connection is served to its end on the loop it was handed to
// when accepted, so a request never crosses threads. Connections beyond the
// caps get 503 and are closed at once.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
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
#include "mcp/http/http_metrics.hpp"
#include "mcp/http/stop_participant.hpp"

namespace orvik::mcp {

struct HttpServerOptions {
  // Event loops, a thread each, that run the connections' coroutines (tool
  // calls included) and never block. Accepted connections are handed to
  // them in turn.
  int ioThreads = 2;
  // Signals that stop the server gracefully (stopGracefully); a second one
  // ends the process at once. None by default.
  std::vector<int> stopSignals;
  // Caps on open connections; zeros take them from the soft descriptor
  // limit when listening (capsForDescriptorLimit).
  ConnectionCaps caps;
  // What a stop ends and waits for (calls in flight, open streams), each of
  // which must outlive the server. None by default: a stop then waits only
  // for the requests being served.
  std::vector<StopParticipant*> stopParticipants;
  // Told why a connection ended on an exception (it ends just that one).
  // Called on an I/O thread; must not block.
  std::function<void(std::string_view)> onConnectionError;
  // Called once by a stop, right after the tool calls in flight have been
  // cancelled and before it waits for them: closes what those calls wait on
  // (the device gateway), so that every one of them fails at once and no
  // completion is owed to a loop once the loops end. On an I/O thread or
  // the destructor's; must not block.
  std::function<void()> closeCalls;
  // Called once when a graceful stop begins, before anything stops. Any
  // thread; must not block.
  std::function<void()> onStopping;
  // Where the 503s to connections over the caps are counted; none counts
  // nothing. Must outlive the server.
  HttpMetrics* httpMetrics = nullptr;
};

// An I/O thread's event loop, run by that thread alone. Its shutdown, which
// destroys the handlers and coroutine frames it still holds, can run apart
// from its destruction: a frame on one loop may hold an object of another
// (an SSE session, whose timer is its stream's loop's), so every loop is shut
// down before any is destroyed.
class EventLoop : public boost::asio::io_context {
 public:
  EventLoop() : io_context(1) {}
  using boost::asio::execution_context::shutdown;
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
  // Call stop() and let serve() return first. After a graceful stop nothing
  // is left; after stop(), cancels the tool calls still in flight, closes
  // what they wait on (closeCalls) and runs the loops until their
  // completions have arrived (2 s at most) before the loops go.
  ~HttpServer();

  // The bound port (useful with port 0).
  std::uint16_t port() const { return port_; }
  const ConnectionCaps& caps() const { return limiter_.caps(); }
  // Connections holding a place under the caps. Any thread.
  std::size_t openConnections() const { return limiter_.open(); }

  // Serves on ioThreads threads of its own until stop(), this thread waiting;
  // returns no error then, or the error that ended accepting, or the
  // surprise (an exception) that ended a loop or the stop, after stopping
  // every loop.
  Error serve();

  // Makes serve() return; open connections stop being served. Any thread.
  void stop();

  // Stops in this order: stops accepting; refuses new requests (a request
  // read from then on gets 503 and its connection closes); cancels the tool
  // calls in flight and closes what they wait on (closeCalls); waits until
  // every request dispatched before is answered (a call with its
  // cancellation, its completion delivered); ends every open stream with a
  // proper end of its body and waits for them to close; stops the loops,
  // which makes serve() return. Each wait ends on the event it waits for,
  // or when `limit` has passed since the call. Any thread.
  void stopGracefully(std::chrono::steady_clock::duration limit = std::chrono::milliseconds(1500));

  // The oldest of the loops' latest heartbeats. Each loop marks one every
  // kHeartbeatPeriod while it turns, so a loop held busy or stuck falls
  // behind the others. Any thread.
  static constexpr std::chrono::milliseconds kHeartbeatPeriod{250};
  std::chrono::steady_clock::time_point oldestHeartbeat() const;

  // The signal that stopped the server, or 0.
  int stopSignal() const { return stopSignal_.load(); }

 private:
  HttpServer(ConnectionHandler& handler, HttpServerOptions options, std::string address);
  boost::asio::awaitable<void> acceptLoop();
  boost::asio::awaitable<void> markHeartbeats(std::atomic<std::chrono::steady_clock::rep>& mark);
  boost::asio::awaitable<void> drainAndStop(std::chrono::steady_clock::time_point giveUp);
  // Waits on the first loop until `done()` holds or `giveUp` passes; woken
  // by every request and connection that ends while a stop is under way.
  boost::asio::awaitable<void> waitUntil(const std::function<bool()>& done,
                                         std::chrono::steady_clock::time_point giveUp);
  void runLoop(boost::asio::io_context& loop);
  // Ends serving with `error` (the first one kept): every loop stops.
  void fail(Error error);
  void cancelAndCloseCalls();
  // The stop participants' counts, summed. Any thread.
  std::size_t callsInFlight() const;
  std::size_t openStreams() const;
  boost::asio::io_context& nextLoop();
  // Answers a connection that is over a cap with 503 and closes it.
  static void refuse(boost::asio::ip::tcp::socket& socket, ConnectionLimiter::Refusal why);

  // Outlives the loops: the connection frames destroyed with them give their
  // slots back.
  ConnectionLimiter limiter_;
  // Whether the limiter's drain progress may be posted to the first loop;
  // false once the loops are being destroyed.
  std::atomic<bool> wakeable_{true};
  // One per I/O thread, each run by that thread alone. Declared early,
  // destroyed late: connection frames die with them. The first also runs
  // the accept loop, the signal wait and a graceful stop.
  std::vector<std::unique_ptr<EventLoop>> loops_;
  // Each loop's latest heartbeat (steady clock ticks), written by that loop.
  std::vector<std::atomic<std::chrono::steady_clock::rep>> heartbeats_;
  std::size_t nextLoop_ = 0;  // on the first loop
  boost::asio::ip::tcp::acceptor acceptor_;
  // Wakes a graceful stop's waits; touched on the first loop only.
  boost::asio::steady_timer stopWake_;
  ConnectionHandler& handler_;
  HttpServerOptions options_;
  std::string address_;
  std::uint16_t port_ = 0;

  std::atomic<int> stopSignal_{0};
  std::atomic<bool> callsClosed_{false};
  std::atomic<bool> stopping_{false};
  std::mutex errorMu_;
  Error serveError_;
};

}  // namespace orvik::mcp
