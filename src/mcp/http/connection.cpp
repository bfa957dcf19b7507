#include "mcp/http/connection.hpp"

#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <optional>
#include <span>
#include <string>

#include "mcp/http/origin_check.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// A chunk line (size and extensions) or a trailer, unparsed while the rest
// of it is awaited: it is held in the read buffer whole.
constexpr std::size_t kFramingLimit = 4 * 1024;
// What one read of a body asks for at most.
constexpr std::size_t kBodyReadSize = 16 * 1024;
// A read buffer grown past this for a large head is given back once the
// head is parsed, so that a connection held after its head keeps little.
constexpr std::size_t kKeptBufferCapacity = 16 * 1024;
// Closing after an error reply, unread input is drained so that the reset it
// would cause does not destroy the reply before the client reads it.
constexpr std::size_t kDrainLimit = 8 * 1024 * 1024;
constexpr auto kDrainTime = std::chrono::seconds(1);

constexpr std::string_view kShuttingDown = "server busy: shutting down";
constexpr std::string_view kNotFound = "404 page not found";
constexpr std::string_view kBadTransferCoding = "bad request: the only transfer coding taken is chunked, alone";
const std::string kFramingTooLong =
    "bad request: a chunk line or trailer longer than " + std::to_string(kFramingLimit) + " bytes";

using RequestHead = http::request_header<>;

std::string seconds(std::chrono::steady_clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

// The faults of reading a request that deserve a reply before closing;
// nullopt for a client that went away (nothing to answer).
std::optional<HttpResponse> replyToReadError(const error_code& ec, const RequestParser& parser) {
  constexpr ReplyShape kClosing{11, false};
  if (ec.category() != beast::http::make_error_code(http::error::end_of_stream).category()) return std::nullopt;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return std::nullopt;
  if (ec == http::error::body_limit) {
    return plainTextReply(http::status::payload_too_large,
                          "request body too large: the limit is " + std::to_string(kBodyLimit) + " bytes", kClosing);
  }
  if (ec == http::error::header_limit && parser.tooManyFields()) {
    return plainTextReply(http::status::request_header_fields_too_large,
                          "request header fields too large: more than " + std::to_string(kHeadFieldLimit) + " fields",
                          kClosing);
  }
  if (ec == http::error::header_limit) {
    return plainTextReply(http::status::request_header_fields_too_large, "request header fields too large", kClosing);
  }
  if (ec == http::error::bad_transfer_encoding) {
    return plainTextReply(http::status::bad_request, kBadTransferCoding, kClosing);
  }
  return plainTextReply(http::status::bad_request, "400 Bad Request", kClosing);
}

HttpResponse requestTimeoutReply(std::string_view part, std::chrono::steady_clock::duration limit) {
  return plainTextReply(
      http::status::request_timeout,
      "request timeout: the request " + std::string(part) + " did not arrive within " + seconds(limit), {11, false});
}

// A browser's cross-site request; nullopt when the request may be served.
std::optional<std::string> crossOriginRefusal(const RequestHead& req, std::span<const std::string> ownNames) {
  if (req.count(http::field::origin) == 0) return std::nullopt;
  if (req.count(http::field::origin) > 1) return std::string("cross-origin request refused: several Origin headers");
  if (req.count(http::field::host) > 1) return std::string("cross-origin request refused: several Host headers");
  auto host = req.find(http::field::host);
  std::string_view hostValue = host == req.end() ? std::string_view() : std::string_view(host->value());
  return refuseOrigin(req[http::field::origin], hostValue, ownNames);
}

// The 401 for a request that lacks the access token; nullopt when none is
// required or the request carries it. Several Authorization headers never pass.
std::optional<HttpResponse> unauthorized(const RequestHead& req, const std::optional<AccessToken>& token) {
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

// What is wrong with how a head frames its body (RFC 9112, 6): a body is
// framed by Content-Length, or by Transfer-Encoding "chunked" alone (letter
// case and spaces around aside), in HTTP/1.1. Anything else leaves its
// length unknown: what follows the head could be read as another request.
// nullopt when the framing is sound.
std::optional<std::string_view> framingFault(const RequestHead& head) {
  const std::size_t codings = head.count(http::field::transfer_encoding);
  if (codings == 0) return std::nullopt;
  if (head.version() < 11) return "bad request: Transfer-Encoding in an HTTP/1.0 request";
  if (head.count(http::field::content_length) > 0) {
    return "bad request: Transfer-Encoding and Content-Length together";
  }
  std::string_view coding = head[http::field::transfer_encoding];
  while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t')) coding.remove_prefix(1);
  while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t')) coding.remove_suffix(1);
  if (codings > 1 || !beast::iequals(coding, "chunked")) return kBadTransferCoding;
  return std::nullopt;
}

// What is wrong with a head's Host headers (RFC 9112, 3.2): an HTTP/1.1
// request carries exactly one, an HTTP/1.0 request at most one. nullopt
// when nothing is.
std::optional<std::string_view> hostFault(const RequestHead& head) {
  const std::size_t hosts = head.count(http::field::host);
  if (hosts > 1) return "bad request: several Host headers";
  if (hosts == 0 && head.version() >= 11) return "bad request: an HTTP/1.1 request needs a Host header";
  return std::nullopt;
}

// The refusal of a head that is served no further, in this order: a
// browser's cross-site request; a head that does not say where its body
// ends, or for which host it is (nothing after it is read). nullopt when the
// head may go on.
std::optional<HttpResponse> headFault(const RequestHead& head, std::span<const std::string> ownNames) {
  const ReplyShape closing{head.version(), false};
  if (auto reason = crossOriginRefusal(head, ownNames))
    return plainTextReply(http::status::forbidden, *reason, closing);
  auto reason = framingFault(head);
  if (!reason) reason = hostFault(head);
  if (reason) return plainTextReply(http::status::bad_request, *reason, closing);
  return std::nullopt;
}

bool hasBody(const RequestParser& parser) { return parser.chunked() || parser.content_length().value_or(0) > 0; }

bool expectsContinue(const RequestParser& parser) {
  const auto& req = parser.get();
  if (req.version() < 11 || !beast::iequals(req[http::field::expect], "100-continue")) return false;
  return hasBody(parser);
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

bool declaresBody(const HttpRequest& req) {
  if (req.chunked()) return true;
  const std::string_view length = req[http::field::content_length];
  return !length.empty() && length.find_first_not_of('0') != std::string_view::npos;
}

HttpConnection::HttpConnection(tcp::socket socket, ConnectionLimiter::Slot slot, const ConnectionRules& rules,
                               ByteBudget& requestBudget)
    : socket_(std::move(socket)),
      slot_(std::move(slot)),
      rules_(rules),
      deadline_(socket_),
      peerAddress_(clientAddress(socket_)),
      requestShare_(requestBudget.shareFor(peerAddress_)) {}

asio::awaitable<bool> HttpConnection::awaitRequest(std::chrono::steady_clock::duration limit) {
  if (buffer_.size() > 0) co_return true;
  deadline_.arm(limit);
  auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(4096), kUseTuple);
  deadline_.disarm();
  buffer_.commit(n);
  co_return !ec && n > 0;
}

asio::awaitable<void> HttpConnection::run(const RouteTable& routes) {
  for (bool first = true; co_await serveNext(routes, first); first = false) {
  }
}

asio::awaitable<bool> HttpConnection::serveNext(const RouteTable& routes, bool first) {
  // An idle connection is let go quietly: no request was begun.
  if (!co_await awaitRequest(first ? limits().firstByte : limits().idle)) co_return false;

  RequestParser parser;
  headRequest_ = false;
  pathClass_ = HttpMetrics::kNoPath;

  deadline_.arm(limits().head);
  auto [ec, n] = co_await http::async_read_header(socket_, buffer_, parser, kUseTuple);
  deadline_.disarm();
  if (deadline_.expired()) co_return co_await refuse(requestTimeoutReply("head", limits().head));
  if (ec) {
    auto reply = replyToReadError(ec, parser);
    if (!reply) co_return false;
    co_return co_await refuse(std::move(*reply));
  }
  if (buffer_.capacity() > kKeptBufferCapacity) buffer_.shrink_to_fit();

  const RequestHead& head = parser.get().base();
  headRequest_ = head.method() == http::verb::head;
  const auto target = parseTarget(head.target());
  if (rules_.httpMetrics != nullptr) pathClass_ = rules_.httpMetrics->classify(target ? &target->path : nullptr);
  if (auto refusal = headFault(head, rules_.ownHostNames)) co_return co_await refuse(std::move(*refusal));
  const Route* route = target ? routes.find(target->path) : nullptr;
  const RouteOptions taken = route ? route->options : RouteOptions{};
  // Once the server is stopping no new request is taken, but by a route that
  // answers for the stop itself.
  if (slot_.draining() && !taken.servedWhileStopping) {
    co_return co_await refuse(busyReply(kShuttingDown, {head.version(), false}));
  }
  // Without the access token nothing else happens, not even reading the body.
  if (taken.needsToken) {
    if (auto refusal = unauthorized(head, rules_.accessToken)) co_return co_await refuse(std::move(*refusal));
  }
  if (!taken.readsBody) co_return co_await answerFromHead(*route, parser, *target);
  ByteBudget::Reservation bodyHold = *requestShare_->tryReserve(0);
  if (!co_await receiveBody(parser, bodyHold)) co_return false;

  const HttpRequest req(std::move(parser.get()));
  ReplyShape shape{req.version(), req.keep_alive()};
  if (!target) {
    shape.keepAlive = false;
    co_return co_await refuse(plainTextReply(http::status::bad_request, "400 Bad Request", shape));
  }
  // Counted while it is served, so that a graceful stop answers it; refused
  // when the stop began while it was being read.
  const auto serving = ConnectionLimiter::startRequest(slot_);
  if (!serving) co_return co_await refuse(busyReply(kShuttingDown, shape));
  bool again = false;
  if (route) {
    again = co_await route->handler->serveRequest(*this, req, *target, shape);
  } else {
    again = co_await write(plainTextReply(http::status::not_found, kNotFound, shape));
  }
  if (!again || !shape.keepAlive) {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    co_return false;
  }
  co_return true;
}

asio::awaitable<bool> HttpConnection::answerFromHead(const Route& route, RequestParser& parser,
                                                     const RequestTarget& target) {
  const ReplyShape shape{parser.get().version(), parser.keep_alive() && !hasBody(parser)};
  const HttpRequest head(std::move(parser.get()));
  const bool again = co_await route.handler->serveRequest(*this, head, target, shape);
  if (!again || shape.keepAlive) co_return again;
  // Whatever follows the head is the unread body: it must never be taken for
  // the next request.
  co_await closeAfterError();
  co_return false;
}

asio::awaitable<bool> HttpConnection::receiveBody(RequestParser& parser, ByteBudget::Reservation& hold) {
  const ReplyShape closing{parser.get().version(), false};
  // The body's bytes are counted against the peer's share of the request
  // budget as they arrive: a body declared and not sent holds nothing. One
  // that could never fit is refused unread.
  if (parser.content_length().value_or(0) > requestShare_->limit()) {
    co_return co_await refuse(busyReply(kBusy, closing));
  }
  if (expectsContinue(parser)) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    deadline_.arm(limits().write);
    auto [ec, n] = co_await asio::async_write(socket_, asio::buffer(kContinue), kUseTuple);
    deadline_.disarm();
    if (ec) co_return false;
  }
  if (parser.is_done()) co_return true;
  deadline_.arm(limits().body);
  const auto [end, readError] = co_await readBody(parser, hold);
  deadline_.disarm();
  if (deadline_.expired()) co_return co_await refuse(requestTimeoutReply("body", limits().body));
  switch (end) {
    case BodyEnd::complete:
      co_return true;
    case BodyEnd::clientGone:
      co_return false;
    case BodyEnd::overBudget:
      co_return co_await refuse(busyReply(kBusy, closing));
    case BodyEnd::framingTooLong:
      co_return co_await refuse(plainTextReply(http::status::bad_request, kFramingTooLong, closing));
    case BodyEnd::malformed:
      break;
  }
  auto reply = replyToReadError(readError, parser);
  if (!reply) co_return false;
  co_return co_await refuse(std::move(*reply));
}

asio::awaitable<std::pair<HttpConnection::BodyEnd, error_code>> HttpConnection::readBody(
    RequestParser& parser, ByteBudget::Reservation& hold) {
  std::uint64_t taken = 0;  // by the parser: the body and its framing
  for (;;) {
    if (buffer_.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer_.data(), ec);
      buffer_.consume(used);
      taken += used;
      // Chunk lines and trailers pass through quickly but are read all the
      // same: they count as the body's bytes do, without growing toward the
      // body limit.
      const std::string& body = parser.get().body();
      if (!hold.tryResize(body.capacity() + (taken - body.size()))) co_return std::pair{BodyEnd::overBudget, ec};
      if (parser.is_done()) co_return std::pair{BodyEnd::complete, ec};
      if (ec && ec != http::error::need_more) co_return std::pair{BodyEnd::malformed, ec};
      // What waits unparsed for more is one chunk line, or the trailer.
      if (ec && buffer_.size() > kFramingLimit) co_return std::pair{BodyEnd::framingTooLong, ec};
      if (!ec && used > 0) continue;
    }
    auto [ec, n] = co_await socket_.async_read_some(buffer_.prepare(kBodyReadSize), kUseTuple);
    buffer_.commit(n);
    if (ec) co_return std::pair{BodyEnd::clientGone, ec};
  }
}

asio::awaitable<bool> HttpConnection::write(HttpResponse res) {
  countReply(res.result_int());
  if (headRequest_) res.body().clear();  // Content-Length stays that of the body
  deadline_.arm(limits().write);
  auto [ec, n] = co_await http::async_write(socket_, res, kUseTuple);
  deadline_.disarm();
  co_return !ec;
}

asio::awaitable<bool> HttpConnection::refuse(HttpResponse res) {
  // Written here rather than through write(): g++ 12 miscompiles moving a
  // coroutine's by-value parameter into another coroutine's.
  countReply(res.result_int());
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
