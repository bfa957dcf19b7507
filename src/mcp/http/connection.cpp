#include "mcp/http/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <span>
#include <tuple>

#include "mcp/http/origin_check.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr std::uint32_t kHeaderLimit = 32 * 1024;
// Closing after an error reply, unread input is drained so that the reset it
// would cause does not destroy the reply before the client reads it.
constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

std::string seconds(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The faults of reading a request that deserve a reply before closing;
// nullopt for a client that went away (nothing to answer).
std::optional<HttpResponse> replyToReadError(const error_code& ec) {
  constexpr ReplyShape kClosing{11, false};
  if (ec.category() != beast::http::make_error_code(http::error::end_of_stream).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec == http::error::body_limit) {
    return plainTextReply(http::status::payload_too_large,
                          "request body too large: the limit is " + std::to_string(kBodyLimit) + " bytes", kClosing);
  }
  if (ec == http::error::header_limit) {
    return plainTextReply(http::status::request_header_fields_too_large, "request header fields too large", kClosing);
  }
  return plainTextReply(http::status::bad_request, "400 Bad Request", kClosing);
}

HttpResponse requestTimeoutReply(std::string_view part, std::chrono::steady_clock::duration limit) {
  return plainTextReply(
      http::status::request_timeout,
      "request timeout: the request " + std::string(part) + " did not arrive within " + seconds(limit), {11, false});
}

// A browser's cross-site request; nullopt when the request may be served.
std::optional<std::string> crossOriginRefusal(const HttpRequest& req, std::span<const std::string> ownNames) {
  if (req.count(http::field::origin) == 0) return std::nullopt;
  if (req.count(http::field::origin) > 1) return std::string("cross-origin request refused: several Origin headers");
  if (req.count(http::field::host) > 1) return std::string("cross-origin request refused: several Host headers");
  auto host = req.find(http::field::host);
  std::string_view hostValue = host == req.end() ? std::string_view() : std::string_view(host->value());
  return refuseOrigin(req[http::field::origin], hostValue, ownNames);
}

// The 401 for a request that lacks the access token; nullopt when none is
// required or the request carries it. Several Authorization headers never pass.
std::optional<HttpResponse> unauthorized(const HttpRequest& req, const std::optional<AccessToken>& token) {
  if (!token) return std::nullopt;
  const std::string_view presented = req[http::field::authorization];
  if (req.count(http::field::authorization) == 1 && token->allows(presented)) return std::nullopt;
  auto reply = unauthorizedReply(req.count(http::field::authorization) == 1 ? presented : std::string_view());
  std::string_view text = reply.body;
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto res = plainTextReply(http::status::unauthorized, text, {req.version(), false});
  res.set(http::field::www_authenticate, reply.wwwAuthenticate);
  return res;
}

bool expectsContinue(const http::request_parser<http::string_body>& parser) {
  const auto& req = parser.get();
  if (req.version() < 11 || !beast::iequals(req[http::field::expect], "100-continue")) return false;
  return parser.chunked() || parser.content_length().value_or(0) > 0;
}

// The bytes a request's body will take: its declared length, or the limit
// when it comes in chunks.
std::size_t declaredBodyBytes(const http::request_parser<http::string_body>& parser) {
  if (parser.chunked()) return kBodyLimit;
  return static_cast<std::size_t>(std::min<std::uint64_t>(parser.content_length().value_or(0), kBodyLimit));
}

// The peer's IP address as people write it: an IPv4 client of the dual-stack
// socket without its mapped-IPv6 form. Empty when the peer is gone already.
std::string clientAddress(const tcp::socket& socket) {
  error_code ec;
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return {};
  const auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

}  // namespace

HttpResponse busyReply(std::string_view reason, ReplyShape shape) {
  shape.keepAlive = false;
  auto res = plainTextReply(http::status::service_unavailable, reason, shape);
  res.set(http::field::retry_after, "1");
  return res;
}

HttpConnection::HttpConnection(tcp::socket socket, ConnectionLimiter::Slot slot, const ConnectionRules& rules,
                               ByteBudget& requestBudget)
    : socket_(std::move(socket)),
      slot_(std::move(slot)),
      rules_(rules),
      requestBudget_(requestBudget),
      deadline_(socket_),
      peerAddress_(clientAddress(socket_)) {}

asio::awaitable<bool> HttpConnection::awaitRequest(std::chrono::steady_clock::duration limit) {
  if (buffer_.size() > 0) co_return true;
  deadline_.arm(limit);
  auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), kUseTuple);
  deadline_.disarm();
  buffer_.commit(n);
  co_return !ec && n > 0;
}

asio::awaitable<void> HttpConnection::run(RequestHandler& handler) {
  for (bool first = true; co_await serveNext(handler, first); first = false) {
  }
}

asio::awaitable<bool> HttpConnection::serveNext(RequestHandler& handler, bool first) {
  // An idle connection is let go quietly: no request was begun.
  if (!co_await awaitRequest(first ? limits().firstByte : limits().idle)) co_return false;

  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kBodyLimit);
  headRequest_ = false;

  deadline_.arm(limits().head);
  auto [ec, n] = co_await http::async_read_header(socket_, buffer_, parser, kUseTuple);
  deadline_.disarm();
  if (deadline_.expired()) co_return co_await refuse(requestTimeoutReply("head", limits().head));
  if (ec) {
    auto reply = replyToReadError(ec);
    if (!reply) co_return false;
    co_return co_await refuse(std::move(*reply));
  }

  const HttpRequest& head = parser.get();
  headRequest_ = head.method() == http::verb::head;
  // Cross-site requests are refused before anything else happens.
  if (auto reason = crossOriginRefusal(head, rules_.ownHostNames)) {
    co_return co_await refuse(plainTextReply(http::status::forbidden, *reason, {head.version(), false}));
  }
  // Without the access token nothing else happens, not even reading the body.
  if (auto refusal = unauthorized(head, rules_.accessToken)) co_return co_await refuse(std::move(*refusal));
  // The body's bytes are counted before they are read.
  std::optional<ByteBudget::Reservation> bodyHold = requestBudget_.tryReserve(declaredBodyBytes(parser));
  if (!bodyHold) co_return co_await refuse(busyReply(kBusy, {head.version(), false}));
  if (expectsContinue(parser)) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    deadline_.arm(limits().write);
    std::tie(ec, n) = co_await asio::async_write(socket_, asio::buffer(kContinue), kUseTuple);
    deadline_.disarm();
    if (ec) co_return false;
  }
  if (!parser.is_done()) {
    deadline_.arm(limits().body);
    std::tie(ec, n) = co_await http::async_read(socket_, buffer_, parser, kUseTuple);
    deadline_.disarm();
    if (deadline_.expired()) co_return co_await refuse(requestTimeoutReply("body", limits().body));
    if (ec) {
      auto reply = replyToReadError(ec);
      if (!reply) co_return false;
      co_return co_await refuse(std::move(*reply));
    }
  }

  const HttpRequest& req = parser.get();
  ReplyShape shape{req.version(), req.keep_alive()};
  auto target = parseTarget(req.target());
  if (!target) {
    shape.keepAlive = false;
    co_return co_await refuse(plainTextReply(http::status::bad_request, "400 Bad Request", shape));
  }
  const bool again = co_await handler.serveRequest(*this, req, *target, shape);
  if (!again || !shape.keepAlive) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> HttpConnection::write(HttpResponse res) {
  if (headRequest_) res.body().clear();  // Content-Length stays that of the body
  deadline_.arm(limits().write);
  auto [ec, n] = co_await http::async_write(socket_, res, kUseTuple);
  deadline_.disarm();
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::refuse(HttpResponse res) {
  // Written here rather than through write(): g++ 12 miscompiles moving a
  // coroutine's by-value parameter into another coroutine's.
  if (headRequest_) res.body().clear();
  deadline_.arm(limits().write);
  auto [ec, n] = co_await http::async_write(socket_, res, kUseTuple);
  deadline_.disarm();
  if (!ec) co_await closeAfterError();
  co_return false;
}

asio::awaitable<void> HttpConnection::closeAfterError() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_.arm(kDrainTime);
  co_await drainInput();
  deadline_.disarm();
  socket_.close(ignored);
}

asio::awaitable<void> HttpConnection::drainInput() {
  std::array<char, 16 * 1024> scratch;
  for (std::size_t total = 0; total < kDrainLimit;) {
    auto [ec, n] = co_await socket_.async_read_some(asio::buffer(scratch), kUseTuple);
    if (ec) co_return;
    total += n;
  }
}

}  // namespace orvik::mcp
