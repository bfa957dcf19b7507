// One client connection of the HTTP layer: reads its requests in turn
// (keep-alive), holds each to the connection rules (framing and Host, time
// limits, sizes, the request budget, Origin, access token) and hands what
// passes to the handler its route names, until the server begins to stop.
// Knows nothing of what the requests mean.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/http/byte_budget.hpp"
#include "mcp/http/connection_limiter.hpp"
#include "mcp/http/connection_rules.hpp"
#include "mcp/http/deadline.hpp"
#include "mcp/http/http_reply.hpp"
#include "mcp/http/http_target.hpp"
#include "mcp/http/request_handler.hpp"
#include "mcp/http/request_parser.hpp"
#include "mcp/http/route_table.hpp"

namespace orvik::mcp {

inline constexpr auto kUseTuple = boost::asio::as_tuple(boost::asio::use_awaitable);

class HttpConnection {
 public:
  // `rules` and `requestBudget` must outlive the connection. The connection
  // reserves from its peer address's share of `requestBudget`.
  HttpConnection(boost::asio::ip::tcp::socket socket, ConnectionLimiter::Slot slot, const ConnectionRules& rules,
                 ByteBudget& requestBudget);
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Serves requests until the connection closes, on the socket's executor,
  // each by the route `routes` has for its path (404 for none). `routes`
  // must outlive the connection.
  boost::asio::awaitable<void> run(const RouteTable& routes);

  // Writes a reply under the write limit (headers only for HEAD); false
  // when the client is gone.
  boost::asio::awaitable<bool> write(HttpResponse res);
  // Writes a reply that ends the connection, then closes it; always false,
  // for `co_return co_await conn.refuse(...)`.
  boost::asio::awaitable<bool> refuse(HttpResponse res);

  boost::asio::ip::tcp::socket& socket() { return socket_; }
  // Bytes read ahead of the current request (pipelined requests).
  boost::beast::flat_buffer& buffer() { return buffer_; }
  Deadline& deadline() { return deadline_; }
  const ConnectionLimits& limits() const { return rules_.limits; }
  // The peer address's share of the request budget, shared by all its
  // connections: what a request holds while it is answered is reserved here.
  ByteBudget& requestBudget() { return *requestShare_; }
  // The peer's IP address, without the port; empty when it was gone at once.
  const std::string& peerAddress() const { return peerAddress_; }
  // Whether requests must carry the access token (where their route asks).
  bool tokenRequired() const { return rules_.accessToken.has_value(); }
  // Whether the server has begun a graceful stop: from then on only routes
  // served while stopping are handed requests.
  bool stopping() const { return slot_.draining(); }

  // For a handler that keeps the socket beyond the request loop (an event
  // stream): the connection's count goes with it. The loop then ends.
  ConnectionLimiter::Slot takeSlot() { return std::move(slot_); }

  // Counts a reply to the current request with `status` (ConnectionRules::
  // httpMetrics). write() and refuse() do; a handler that writes a head by
  // other means (an event stream's) calls it.
  void countReply(unsigned status) {
    if (rules_.httpMetrics != nullptr) rules_.httpMetrics->countReply(pathClass_, status);
  }

 private:
  // Serves the next request; false when the connection is done.
  boost::asio::awaitable<bool> serveNext(const RouteTable& routes, bool first);
  // Hands a request whose route reads no body over with its head alone; its
  // body, if any, is never read, and the connection then ends.
  boost::asio::awaitable<bool> answerFromHead(const Route& route, RequestParser& parser, const RequestTarget& target);
  // Reads the body after the head under the body's time limit and the
  // request budget, holding in `hold` what it takes (100 Continue first when
  // asked); false when the connection is done (refused, or the client gone).
  boost::asio::awaitable<bool> receiveBody(RequestParser& parser, ByteBudget::Reservation& hold);
  // Waits for the first byte of the next request; false when the client went
  // away or stayed silent past `limit`.
  boost::asio::awaitable<bool> awaitRequest(std::chrono::steady_clock::duration limit);
  // How reading a body ended; clientGone also when the deadline closed it.
  enum class BodyEnd { complete, clientGone, overBudget, framingTooLong, malformed };
  // Reads the rest of the request after its head, holding in `hold` what
  // its body takes and its framing bytes; malformed comes with the parse
  // error.
  boost::asio::awaitable<std::pair<BodyEnd, boost::system::error_code>> readBody(RequestParser& parser,
                                                                                 ByteBudget::Reservation& hold);
  boost::asio::awaitable<void> closeAfterError();
  boost::asio::awaitable<void> drainInput();

  boost::asio::ip::tcp::socket socket_;
  ConnectionLimiter::Slot slot_;
  const ConnectionRules& rules_;
  Deadline deadline_;  // on `socket_`
  const std::string peerAddress_;
  const std::shared_ptr<ByteBudget> requestShare_;
  boost::beast::flat_buffer buffer_;
  bool headRequest_ = false;  // replies to HEAD carry their headers only
  // The class of the current request's path, while replies are counted.
  std::size_t pathClass_ = HttpMetrics::kNoPath;
};

inline constexpr std::string_view kBusy = "server busy: too much request data in flight; try again shortly";

// 503 with Retry-After, closing the connection.
HttpResponse busyReply(std::string_view reason, ReplyShape shape);

// Whether a request's head declares a body (a Content-Length above zero, or
// chunked): what a route that reads no body leaves unread.
bool declaresBody(const HttpRequest& req);

// Runs `fn` when the scope ends, also when a coroutine frame is destroyed.
template <class Fn>
class ScopeExit {
 public:
  explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { fn_(); }

 private:
  Fn fn_;
};

}  // namespace orvik::mcp
