// A real HttpServer on an ephemeral loopback port, serving a handler that
// knows nothing of MCP and records what it was handed: the HTTP layer's rules
// tested over real sockets.
//
// Paths of the handler:
//   /slow  a call: counted in callsInFlight until cancelCalls(), then answered
//          200 "cancelled" (after 5 s "finished" instead)
//   /busy  work no call counter knows of: answered 200 "done" once the test
//          calls releaseBusy() (after 5 s "done" all the same)
//   /stall blocks its loop's thread (no handler of that loop runs) until
//          releaseBusy(), 5 s at most; then 200 "done"
//   /hold  an event stream: a 200 head, then held without a time limit until
//          the client goes away or finishStreams()
//   /fields  200 "<fields in the request's head as handed over>"
//   else   200 "<method> <path> <body bytes>"
// besides the OAuth discovery paths and any routes a test adds.
#pragma once

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mcp/http/connection.hpp"
#include "mcp/http/http_server.hpp"
#include "mcp/http/oauth_discovery.hpp"
#include "mcp/http/peer_watch.hpp"
#include "mcp/http/route_table.hpp"
#include "mcp/http/stop_participant.hpp"

namespace orvik::mcp::http_test {

// Serves `routes`, the OAuth discovery paths, and every other path itself;
// a stop ends and waits for its /slow calls and /hold streams.
class RecordingHandler final : public ConnectionHandler, public StopParticipant, private RequestHandler {
 public:
  explicit RecordingHandler(ConnectionRules rules = {}, RouteTable routes = {})
      : rules_(std::move(rules)), budget_(rules_.limits.requestBytes), routes_(std::move(routes)) {
    addOAuthDiscoveryRoutes(routes_);
    routes_.addFallback(*this);
  }

  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                               ConnectionLimiter::Slot slot) override {
    HttpConnection conn{std::move(socket), std::move(slot), rules_, budget_};
    co_await conn.run(routes_);
  }
  void cancelCalls() override {
    note("cancelCalls");
    cancelled_ = true;
  }
  void finishStreams() override {
    note("finishStreams");
    finishing_ = true;
  }
  std::size_t callsInFlight() const override { return calls_; }
  std::size_t openStreams() const override { return streams_; }

  // "METHOD path" of every request handed over, in order.
  std::vector<std::string> dispatched() const {
    std::lock_guard lock(mu_);
    return dispatched_;
  }
  std::size_t callsStarted() const { return callsStarted_; }
  // What a stop did, in order: "cancelCalls", "finishStreams", and what the
  // requests did ("call answered", "stream ended"), with notes of the test's.
  std::vector<std::string> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  void note(std::string event) {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  // Lets every /busy request, held or still to come, be answered.
  void releaseBusy() { busyReleased_ = true; }
  std::size_t streamsOpen() const { return streams_; }
  ByteBudget& budget() { return budget_; }

 private:
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override {
    const std::string method(req.method_string());
    {
      std::lock_guard lock(mu_);
      dispatched_.push_back(method + " " + target.path);
    }
    namespace http = boost::beast::http;
    if (target.path == "/slow") {
      ++calls_;
      ++callsStarted_;
      const bool cancelled = co_await waitUntil([this] { return cancelled_.load(); }, std::chrono::seconds(5));
      note("call answered");
      --calls_;
      co_return co_await conn.write(plainTextReply(http::status::ok, cancelled ? "cancelled" : "finished", shape));
    }
    if (target.path == "/busy") {
      co_await waitUntil([this] { return busyReleased_.load(); }, std::chrono::seconds(5));
      co_return co_await conn.write(plainTextReply(http::status::ok, "done", shape));
    }
    if (target.path == "/stall") {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!busyReleased_ && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      co_return co_await conn.write(plainTextReply(http::status::ok, "done", shape));
    }
    if (target.path == "/hold") co_return co_await hold(conn);
    if (target.path == "/fields") {
      const auto fields = std::distance(req.begin(), req.end());
      co_return co_await conn.write(plainTextReply(http::status::ok, std::to_string(fields), shape));
    }
    co_return co_await conn.write(
        plainTextReply(http::status::ok, method + " " + target.path + " " + std::to_string(req.body().size()), shape));
  }

  // As an event stream is served: after its head, a task of its own takes
  // the socket and the connection's slot, and the request ends.
  boost::asio::awaitable<bool> hold(HttpConnection& conn) {
    static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    auto [ec, n] = co_await boost::asio::async_write(conn.socket(), boost::asio::buffer(kHead), kUseTuple);
    if (ec) co_return false;
    ++streams_;
    const auto executor = conn.socket().get_executor();
    boost::asio::co_spawn(executor, holdStream(std::move(conn.socket()), conn.takeSlot()), boost::asio::detached);
    co_return false;
  }

  boost::asio::awaitable<void> holdStream(boost::asio::ip::tcp::socket socket,
                                          [[maybe_unused]] ConnectionLimiter::Slot slot) {
    auto gone = std::make_shared<std::atomic<bool>>(false);
    {
      PeerWatch watch(socket, nullptr, 0, [gone] { *gone = true; });
      co_await waitUntil([&] { return gone->load() || finishing_.load(); }, std::chrono::hours(1));
    }
    note("stream ended");
    --streams_;
  }

  // Polls `done` every 5 ms until it holds (true) or `limit` passes (false).
  template <class Done>
  static boost::asio::awaitable<bool> waitUntil(Done done, std::chrono::steady_clock::duration limit) {
    boost::asio::steady_timer tick(co_await boost::asio::this_coro::executor);
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= giveUp) co_return false;
      tick.expires_after(std::chrono::milliseconds(5));
      co_await tick.async_wait(kUseTuple);
    }
    co_return true;
  }

  const ConnectionRules rules_;
  ByteBudget budget_;
  RouteTable routes_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finishing_{false};
  std::atomic<bool> busyReleased_{false};
  std::atomic<std::size_t> calls_{0};
  std::atomic<std::size_t> callsStarted_{0};
  std::atomic<std::size_t> streams_{0};
  mutable std::mutex mu_;
  std::vector<std::string> dispatched_;
  std::vector<std::string> events_;
};

// The server on 127.0.0.1 (any loopback address reaches it), served on a
// thread of its own until the object goes; `routes` are served beside the
// handler's own paths.
class TestServer {
 public:
  explicit TestServer(ConnectionRules rules = {}, HttpServerOptions options = {}, RouteTable routes = {})
      : handler_(std::make_unique<RecordingHandler>(std::move(rules), std::move(routes))) {
    options.stopParticipants.push_back(handler_.get());
    auto listening = HttpServer::listen("127.0.0.1:0", *handler_, std::move(options));
    if (!listening) throw std::runtime_error(listening.error().message());
    server_ = std::move(*listening);
    port_ = server_->port();
    serving_ = std::thread([this] {
      (void)server_->serve();
      served_ = true;
    });
  }
  ~TestServer() {
    if (server_) server_->stop();
    if (serving_.joinable()) serving_.join();
    server_.reset();
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  HttpServer& server() { return *server_; }
  RecordingHandler& handler() { return *handler_; }
  // Whether serve() has returned.
  bool served() const { return served_; }
  // Waits for serve() to return, then closes every connection left.
  void joinAndClose() {
    serving_.join();
    server_.reset();
  }

 private:
  std::unique_ptr<RecordingHandler> handler_;
  std::unique_ptr<HttpServer> server_;
  std::thread serving_;
  std::atomic<bool> served_{false};
  std::uint16_t port_ = 0;
};

}  // namespace orvik::mcp::http_test
