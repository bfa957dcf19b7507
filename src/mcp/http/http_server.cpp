#include "mcp/http/http_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/ascii.hpp"
#include "mcp/http/http_reply.hpp"
#include "mcp/http/worker_thread.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

Error listenError(std::string_view address, std::string_view op, const error_code& ec) {
  return Error("listen tcp " + std::string(address) + ": " + std::string(op) + ": " + ascii::lower(ec.message()));
}

// The listener takes more than RFC 3986's authority (and Boost.URL) does: the
// host is what lies before the last colon, brackets removed, and may be
// anything the address parser or the resolver takes: "::1:3000",
// "[fe80::1%eth0]:3000", "[]:3000" (every address).
Result<ListenAddress> splitHostPort(std::string_view address) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return Error("listen tcp " + std::string(address) + ": address " + std::string(address) +
                 ": missing port in address");
  }
  std::string_view host = address.substr(0, colon);
  std::string_view port = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const auto number = readPort(port);
  if (!number) return Error("listen tcp " + std::string(address) + ": address " + std::string(port) + ": invalid port");
  return ListenAddress{std::string(address), std::string(host), *number};
}

struct ListenFailure {
  std::string_view op;  // "socket", "setsockopt", "bind" or "listen"
  error_code ec;
};

// Opens, binds and listens; the acceptor is left closed on failure.
std::optional<ListenFailure> bindAndListen(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack) {
  error_code ec;
  acc.open(ep.protocol(), ec);
  if (ec) return ListenFailure{"socket", ec};
  if (dualStack) acc.set_option(asio::ip::v6_only(false), ec);
  if (!ec) acc.set_option(tcp::acceptor::reuse_address(true), ec);
  std::string_view op = "setsockopt";
  if (!ec) {
    op = "bind";
    acc.bind(ep, ec);
  }
  if (!ec) {
    op = "listen";
    acc.listen(asio::socket_base::max_listen_connections, ec);
  }
  if (!ec) return std::nullopt;
  error_code ignored;
  acc.close(ignored);
  return ListenFailure{op, ec};
}

// A host without IPv6 fails the dual-stack socket in these ways; anything
// else (a port in use) is the answer.
bool ipv6Unavailable(const ListenFailure& f) {
  return f.op == "socket" || f.op == "setsockopt" || f.ec == asio::error::address_family_not_supported ||
         f.ec == boost::system::errc::address_not_available;
}

// What an exception that escaped a task says.
std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Errors after which accepting again makes sense (descriptor or memory
// exhaustion, a connection gone before it was taken).
bool transientAcceptError(const error_code& ec) {
  return ec != asio::error::bad_descriptor && ec != asio::error::invalid_argument && ec != asio::error::not_socket &&
         ec != asio::error::operation_not_supported;
}

}  // namespace

namespace {

ConnectionCaps resolveCaps(ConnectionCaps caps) {
  if (caps.total != 0 && caps.perAddress != 0) return caps;
  return capsForDescriptorLimit(softDescriptorLimit());
}

// Vanished peers of idle connections and open streams are found in about two
// minutes instead of the system's two hours.
void setKeepAlive(tcp::socket& socket) {
  using KeepIdle = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>;
  using KeepInterval = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>;
  using KeepCount = asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>;
  error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  socket.set_option(KeepIdle(60), ignored);
  socket.set_option(KeepInterval(10), ignored);
  socket.set_option(KeepCount(6), ignored);
}

// One event loop per I/O thread.
std::vector<std::unique_ptr<EventLoop>> makeLoops(int count) {
  std::vector<std::unique_ptr<EventLoop>> loops;
  for (int i = 0; i < std::max(1, count); ++i) loops.push_back(std::make_unique<EventLoop>());
  return loops;
}

}  // namespace

HttpServer::HttpServer(ConnectionHandler& handler, HttpServerOptions options, std::string address)
    : limiter_(resolveCaps(options.caps)),
      loops_(makeLoops(options.ioThreads)),
      heartbeats_(loops_.size()),
      acceptor_(*loops_.front()),
      stopWake_(*loops_.front()),
      handler_(handler),
      options_(std::move(options)),
      address_(std::move(address)) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  for (auto& mark : heartbeats_) mark.store(now, std::memory_order_relaxed);
  limiter_.onDrainProgress([this] {
    if (!wakeable_.load()) return;
    asio::post(*loops_.front(), [this] { stopWake_.cancel(); });
  });
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(std::string_view address, ConnectionHandler& handler,
                                                       HttpServerOptions options) {
  auto parsed = splitHostPort(address);
  if (!parsed) return parsed.error();
  return listen(*parsed, handler, std::move(options));
}

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const ListenAddress& address, ConnectionHandler& handler,
                                                       HttpServerOptions options) {
  std::unique_ptr<HttpServer> server(new HttpServer(handler, std::move(options), address.text));
  tcp::acceptor& acc = server->acceptor_;

  if (address.host.empty()) {
    // All addresses: one dual-stack IPv6 socket, else IPv4 alone.
    auto failure = bindAndListen(acc, {asio::ip::address_v6::any(), address.port}, true);
    if (failure && ipv6Unavailable(*failure)) {
      failure = bindAndListen(acc, {asio::ip::address_v4::any(), address.port}, false);
    }
    if (failure) return listenError(address.text, failure->op, failure->ec);
  } else {
    error_code ec;
    auto ip = asio::ip::make_address(address.host, ec);
    if (ec) {
      tcp::resolver resolver(*server->loops_.front());
      auto results = resolver.resolve(address.host, "", ec);
      if (ec || results.empty()) {
        return Error("listen tcp " + address.text + ": lookup " + address.host + ": " +
                     (ec ? ascii::lower(ec.message()) : std::string("no such host")));
      }
      ip = results.begin()->endpoint().address();
    }
    if (auto failure = bindAndListen(acc, {ip, address.port}, false)) {
      return listenError(address.text, failure->op, failure->ec);
    }
  }
  error_code ec;
  server->port_ = acc.local_endpoint(ec).port();
  return server;
}

HttpServer::~HttpServer() {
  for (auto& loop : loops_) loop->stop();
  error_code ignored;
  acceptor_.close(ignored);
  // After stop() device calls may still be in flight, holding handlers that
  // post into the loops: fail them at once and let their completions arrive
  // before the loops and the frames waiting on them go.
  cancelAndCloseCalls();
  if (callsInFlight() > 0) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::vector<WorkerThread> threads;
    for (auto& loop : loops_) {
      loop->restart();
      threads.emplace_back([this, &loop = *loop, giveUp] {
        // Bounded turns: the last completion may arrive on another loop.
        while (callsInFlight() > 0 && std::chrono::steady_clock::now() < giveUp) {
          loop.run_one_for(std::chrono::milliseconds(10));
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  // Frames destroyed with the loops give their slots back: nothing may be
  // posted to a loop from then on.
  wakeable_ = false;
  for (auto& loop : loops_) loop->shutdown();
}

void HttpServer::cancelAndCloseCalls() {
  for (StopParticipant* p : options_.stopParticipants) p->cancelCalls();
  if (callsClosed_.exchange(true)) return;
  if (options_.closeCalls) options_.closeCalls();
}

std::size_t HttpServer::callsInFlight() const {
  std::size_t n = 0;
  for (const StopParticipant* p : options_.stopParticipants) n += p->callsInFlight();
  return n;
}

std::size_t HttpServer::openStreams() const {
  std::size_t n = 0;
  for (const StopParticipant* p : options_.stopParticipants) n += p->openStreams();
  return n;
}

asio::io_context& HttpServer::nextLoop() {
  asio::io_context& loop = *loops_[nextLoop_];
  nextLoop_ = (nextLoop_ + 1) % loops_.size();
  return loop;
}

void HttpServer::fail(Error error) {
  {
    std::lock_guard lock(errorMu_);
    if (!serveError_) serveError_ = std::move(error);
  }
  stop();
}

Error HttpServer::serve() {
  asio::io_context& first = *loops_.front();
  asio::co_spawn(first, acceptLoop(), [this](const std::exception_ptr& e) {
    if (e) fail(Error("accept tcp " + address_ + ": " + describe(e)));
  });
  asio::signal_set signals(first);
  for (int s : options_.stopSignals) signals.add(s);
  if (!options_.stopSignals.empty()) {
    signals.async_wait([this, &signals](const error_code& ec, int signal) {
      if (ec) return;
      stopSignal_ = signal;
      // A second signal does not wait for anything.
      signals.async_wait([](const error_code& again, int second) {
        if (!again) std::_Exit(128 + second);
      });
      stopGracefully();
    });
  }
  // Every I/O thread is one of ours, so that each has the stack that dispatch
  // needs; this thread only waits. Idle loops keep running until stopped.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keepRunning;
  std::vector<WorkerThread> threads;
  for (std::size_t i = 0; i < loops_.size(); ++i) {
    asio::co_spawn(*loops_[i], markHeartbeats(heartbeats_[i]), asio::detached);
  }
  for (auto& loop : loops_) {
    keepRunning.push_back(asio::make_work_guard(*loop));
    threads.emplace_back([this, &loop = *loop] { runLoop(loop); });
  }
  for (auto& t : threads) t.join();
  std::lock_guard lock(errorMu_);
  return serveError_;
}

void HttpServer::stop() {
  for (auto& loop : loops_) loop->stop();
}

std::chrono::steady_clock::time_point HttpServer::oldestHeartbeat() const {
  auto oldest = std::chrono::steady_clock::rep{0};
  bool first = true;
  for (const auto& mark : heartbeats_) {
    const auto at = mark.load(std::memory_order_relaxed);
    if (first || at < oldest) oldest = at;
    first = false;
  }
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(oldest));
}

asio::awaitable<void> HttpServer::markHeartbeats(std::atomic<std::chrono::steady_clock::rep>& mark) {
  asio::steady_timer next(co_await asio::this_coro::executor);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    mark.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    next.expires_at(now + kHeartbeatPeriod);
    auto [ec] = co_await next.async_wait(kUse);
    if (ec) co_return;
  }
}

void HttpServer::stopGracefully(std::chrono::steady_clock::duration limit) {
  if (!stopping_.exchange(true) && options_.onStopping) options_.onStopping();
  // Before returning, so that a request read after this call is refused
  // whichever thread reads it; the rest runs on the first loop.
  limiter_.drain();
  asio::co_spawn(*loops_.front(), drainAndStop(std::chrono::steady_clock::now() + limit),
                 [this](const std::exception_ptr& e) {
                   if (e) fail(Error("graceful stop: " + describe(e)));
                 });
}

asio::awaitable<void> HttpServer::waitUntil(const std::function<bool()>& done,
                                            std::chrono::steady_clock::time_point giveUp) {
  // The check and the start of the wait run together on this loop, where
  // every wake-up is posted: none is lost between them.
  while (!done() && std::chrono::steady_clock::now() < giveUp) {
    stopWake_.expires_at(giveUp);
    co_await stopWake_.async_wait(kUse);
  }
}

asio::awaitable<void> HttpServer::drainAndStop(std::chrono::steady_clock::time_point giveUp) {
  error_code ignored;
  acceptor_.close(ignored);
  // No connection dispatches a request any more (stopGracefully set the
  // drain); those dispatched already are answered before anything stops.
  // Calls first, so that their answers still reach the streams; a call that
  // a request dispatched before the stop starts after this fails at once,
  // on what closeCalls closed.
  cancelAndCloseCalls();
  co_await waitUntil([this] { return callsInFlight() == 0 && limiter_.requestsServing() == 0; }, giveUp);
  for (StopParticipant* p : options_.stopParticipants) p->finishStreams();
  co_await waitUntil([this] { return openStreams() == 0; }, giveUp);
  stop();
}

void HttpServer::runLoop(asio::io_context& loop) {
  // Completion handlers do not throw; one that does ends serving, reported.
  try {
    loop.run();
  } catch (...) {
    fail(Error("event loop: " + describe(std::current_exception())));
  }
}

asio::awaitable<void> HttpServer::acceptLoop() {
  auto backoff = std::chrono::milliseconds(5);
  for (;;) {
    // The socket belongs to the loop that serves it to its end.
    auto [ec, accepted] = co_await acceptor_.async_accept(nextLoop(), kUse);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec && transientAcceptError(ec)) {
      asio::steady_timer pause(*loops_.front(), backoff);
      co_await pause.async_wait(kUse);
      backoff = std::min(backoff * 2, std::chrono::milliseconds(1000));
      continue;
    }
    if (ec) {
      fail(Error("accept tcp " + address_ + ": " + ascii::lower(ec.message())));
      co_return;
    }
    backoff = std::chrono::milliseconds(5);
    tcp::socket socket(std::move(accepted));
    error_code ec2;
    auto peer = socket.remote_endpoint(ec2);
    if (ec2) continue;  // gone already
    auto [slot, why] = limiter_.tryTake(peer.address());
    if (!slot) {
      if (options_.httpMetrics != nullptr) options_.httpMetrics->countReply(HttpMetrics::kNoPath, 503);
      refuse(socket, why);
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);  // events go out at once
    setKeepAlive(socket);
    auto executor = socket.get_executor();
    // A surprise inside one connection ends only that connection, and is
    // reported.
    asio::co_spawn(executor, handler_.serveConnection(std::move(socket), std::move(*slot)),
                   [report = options_.onConnectionError](const std::exception_ptr& e) {
                     if (e && report) report(describe(e));
                   });
  }
}

void HttpServer::refuse(tcp::socket& socket, ConnectionLimiter::Refusal why) {
  auto res = plainTextReply(boost::beast::http::status::service_unavailable,
                            why == ConnectionLimiter::Refusal::tooManyFromAddress
                                ? "server busy: too many connections from your address"
                                : "server busy: too many connections",
                            {11, false});
  res.set(boost::beast::http::field::retry_after, "1");
  std::ostringstream bytes;
  bytes << res;
  const std::string text = std::move(bytes).str();
  // A new socket's send buffer is empty: one non-blocking write takes the
  // whole reply, or the client is gone.
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(text), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace orvik::mcp
