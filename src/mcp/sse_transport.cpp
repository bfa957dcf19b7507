#include "mcp/sse_transport.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <span>
#include <utility>

#include "mcp/deadline.hpp"
#include "mcp/http_reply.hpp"
#include "mcp/http_target.hpp"
#include "mcp/origin_check.hpp"
#include "mcp/peer_watch.hpp"
#include "mcp/sse_message.hpp"
#include "mcp/sse_session.hpp"
#include "mcp/transport_connection.hpp"

namespace orvik::mcp {
namespace transport {

HttpResponse busyReply(std::string_view reason, ReplyShape shape) {
  shape.keepAlive = false;
  auto res = plainTextReply(http::status::service_unavailable, reason, shape);
  res.set(http::field::retry_after, "1");
  return res;
}

}  // namespace transport

namespace {

using namespace transport;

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
std::optional<std::string> crossOriginRefusal(const Request& req, std::span<const std::string> ownNames) {
  if (req.count(http::field::origin) == 0) return std::nullopt;
  if (req.count(http::field::origin) > 1) return std::string("cross-origin request refused: several Origin headers");
  if (req.count(http::field::host) > 1) return std::string("cross-origin request refused: several Host headers");
  auto host = req.find(http::field::host);
  std::string_view hostValue = host == req.end() ? std::string_view() : std::string_view(host->value());
  return refuseOrigin(req[http::field::origin], hostValue, ownNames);
}

// The 401 for a request that lacks the access token; nullopt when none is
// required or the request carries it. Several Authorization headers never pass.
std::optional<HttpResponse> unauthorized(const Request& req, const std::optional<AccessToken>& token) {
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

// Writes the head of an event stream's response.
asio::awaitable<error_code> writeStreamHead(tcp::socket& socket, unsigned version, bool chunked) {
  http::response<http::empty_body> res{http::status::ok, version};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.set(http::field::connection, "keep-alive");
  res.set(http::field::access_control_allow_origin, "*");
  res.set(http::field::date, httpDate(std::chrono::system_clock::now()));
  if (chunked) res.chunked(true);
  http::response_serializer<http::empty_body> sr{res};
  auto [ec, n] = co_await http::async_write_header(socket, sr, kUse);
  co_return ec;
}

// Writes one framed event, as one chunk when the stream is chunked.
asio::awaitable<error_code> writeEvent(tcp::socket& socket, std::string_view text, bool chunked) {
  if (chunked) {
    auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(text)), kUse);
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), kUse);
  co_return ec;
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

SseTransport::Connection::Connection(SseTransport& t, tcp::socket s, ConnectionLimiter::Slot sl)
    : transport(t), socket(std::move(s)), slot(std::move(sl)), deadline(socket), peerAddress(clientAddress(socket)) {}

asio::awaitable<bool> SseTransport::Connection::awaitRequest(std::chrono::steady_clock::duration limit) {
  if (buffer.size() > 0) co_return true;
  deadline.arm(limit);
  auto [ec, n] = co_await socket.async_read_some(buffer.prepare(4096), kUse);
  deadline.disarm();
  buffer.commit(n);
  co_return !ec && n > 0;
}

asio::awaitable<void> SseTransport::Connection::run() {
  for (bool first = true;; first = false) {
    // An idle connection is let go quietly: no request was begun.
    if (!co_await awaitRequest(first ? limits().firstByte : limits().idle)) co_return;

    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kBodyLimit);
    headRequest = false;

    deadline.arm(limits().head);
    auto [ec, n] = co_await http::async_read_header(socket, buffer, parser, kUse);
    deadline.disarm();
    if (deadline.expired()) {
      if (co_await write(requestTimeoutReply("head", limits().head))) co_await closeAfterError();
      co_return;
    }
    if (ec) {
      if (auto reply = replyToReadError(ec))
        if (co_await write(std::move(*reply))) co_await closeAfterError();
      co_return;
    }

    const Request& head = parser.get();
    headRequest = head.method() == http::verb::head;
    // Cross-site requests are refused before anything else happens.
    if (auto reason = crossOriginRefusal(head, transport.options_.ownHostNames)) {
      if (co_await write(plainTextReply(http::status::forbidden, *reason, {head.version(), false})))
        co_await closeAfterError();
      co_return;
    }
    // Without the access token nothing else happens, not even reading the body.
    if (auto refusal = unauthorized(head, transport.options_.accessToken)) {
      if (co_await write(std::move(*refusal))) co_await closeAfterError();
      co_return;
    }
    // The body's bytes are counted before they are read.
    std::optional<ByteBudget::Reservation> bodyHold = transport.requestBudget_.tryReserve(declaredBodyBytes(parser));
    if (!bodyHold) {
      if (co_await write(busyReply(kBusy, {head.version(), false}))) co_await closeAfterError();
      co_return;
    }
    if (expectsContinue(parser)) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      deadline.arm(limits().write);
      std::tie(ec, n) = co_await asio::async_write(socket, asio::buffer(kContinue), kUse);
      deadline.disarm();
      if (ec) co_return;
    }
    if (!parser.is_done()) {
      deadline.arm(limits().body);
      std::tie(ec, n) = co_await http::async_read(socket, buffer, parser, kUse);
      deadline.disarm();
      if (deadline.expired()) {
        if (co_await write(requestTimeoutReply("body", limits().body))) co_await closeAfterError();
        co_return;
      }
      if (ec) {
        if (auto reply = replyToReadError(ec))
          if (co_await write(std::move(*reply))) co_await closeAfterError();
        co_return;
      }
    }

    const Request& req = parser.get();
    ReplyShape shape{req.version(), req.keep_alive()};
    auto target = parseTarget(req.target());
    bool again = false;
    if (!target) {
      shape.keepAlive = false;
      if (co_await write(plainTextReply(http::status::bad_request, "400 Bad Request", shape)))
        co_await closeAfterError();
      co_return;
    }
    if (target->path == transport.options_.streamPath) {
      again = co_await serveStream(req, shape);
    } else if (target->path == transport.options_.messagePath) {
      again = co_await servePost(req, *target, shape);
    } else if (target->path == transport.options_.mcpPath) {
      again = co_await serveMcp(req, shape);
    } else {
      again = co_await write(plainTextReply(http::status::not_found, "404 page not found", shape));
    }
    if (!again || !shape.keepAlive) {
      error_code ignored;
      socket.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
  }
}

asio::awaitable<bool> SseTransport::Connection::serveStream(const Request& req, ReplyShape shape) {
  if (req.method() != http::verb::get) {
    co_return co_await write(plainTextReply(http::status::method_not_allowed, "Method not allowed", shape));
  }

  std::string id;
  try {
    id = transport.options_.newSessionId ? transport.options_.newSessionId() : newSessionId();
  } catch (const std::exception&) {
    // No secure randomness: abandon the request without a reply.
    co_return false;
  }

  auto session = std::make_shared<SseSession>(id, co_await asio::this_coro::executor, &transport.eventBudget_);
  if (!transport.addSession(session)) {
    co_return co_await write(plainTextReply(http::status::internal_server_error,
                                            "Session registration failed: session " + id + " is already registered",
                                            shape));
  }
  if (Error err = transport.server_.openSession(id, session)) {
    transport.removeSession(*session);
    co_return co_await write(
        plainTextReply(http::status::internal_server_error, "Session registration failed: " + err.message(), shape));
  }
  // Until the stream's task takes the session over (and empties the pointer);
  // also runs when the frame is destroyed with its io_context.
  ScopeExit cleanup([this, &session]() noexcept {
    if (session) transport.forgetSession(*session);
  });

  // The head and the endpoint event go out under the write limit; after them
  // a slow reader keeps its stream.
  const bool chunked = req.version() >= 11;
  deadline.arm(limits().write);
  bool failed = co_await writeStreamHead(socket, req.version(), chunked) ||
                co_await writeEvent(socket, endpointEvent(messageUrl(transport.options_.messagePath, id)), chunked);
  deadline.disarm();
  if (failed) co_return false;

  // From here on the stream needs only its socket and its session: a task of
  // their own takes both, and this connection's frames and buffers are freed,
  // so that an open stream costs little memory.
  asio::co_spawn(socket.get_executor(),
                 transport.runStream(std::move(socket), std::move(session), chunked, std::move(slot)), asio::detached);
  co_return false;  // the stream used the connection up
}

asio::awaitable<bool> SseTransport::Connection::servePost(const Request& req, const RequestTarget& target,
                                                          ReplyShape shape) {
  if (req.method() != http::verb::post) {
    co_return co_await write(transportErrorReply(TransportError::MethodNotAllowed, shape));
  }
  if (target.sessionId.empty()) {
    co_return co_await write(transportErrorReply(TransportError::MissingSessionId, shape));
  }
  auto session = transport.findSession(target.sessionId);
  if (!session) co_return co_await write(transportErrorReply(TransportError::InvalidSessionId, shape));
  auto first = parseFirstJsonValue(req.body());
  if (first.tooManyValues) {
    shape.keepAlive = false;
    if (co_await write(
            plainTextReply(http::status::payload_too_large, "request too large: " + tooManyValuesMessage(), shape))) {
      co_await closeAfterError();
    }
    co_return false;
  }
  if (!first.root) co_return co_await write(transportErrorReply(TransportError::ParseError, shape));
  // What reading the message and answering it may take, held until answered.
  auto workHold =
      transport.requestBudget_.tryReserve(first.values * kBytesPerJsonValue + first.used * kReplyBytesPerBodyByte);
  if (!workHold) {
    if (co_await write(busyReply(kBusy, shape))) co_await closeAfterError();
    co_return false;
  }

  Answering a(transport, RequestOrigin{session->id(), "sse", peerAddress}, nullptr);
  // A client that goes away cancels a tool call; its answer still goes to the
  // session's stream.
  std::optional<std::string> response = co_await answer(a, std::move(*first.root));
  if (response) session->offerEvent(messageEvent(*response));  // dropped when full or ended
  bool ok = co_await write(acceptedReply(response, shape));
  a.cancel();
  co_return ok;
}

SseTransport::Connection::Answering::Answering(SseTransport& t, RequestOrigin origin,
                                               std::shared_ptr<RequestRevision> revision)
    : transport(t) {
  auto [base, cancelFn] = Context::background().withCancel();
  cancel = cancelFn;
  ctx = base.withValue(std::make_shared<RequestOrigin>(std::move(origin))).withValue(afterAnswer);
  if (revision) ctx = ctx.withValue(std::move(revision));
}

SseTransport::Connection::Answering::~Answering() {
  // After the answer, also when it could not be written; before the calls
  // stop counting, so that a shutdown waits for it too.
  afterAnswer->run();
  if (tracked != 0) transport.untrackDispatch(tracked);
}

asio::awaitable<std::optional<std::string>> SseTransport::Connection::answer(Answering& a, JsonNode&& message,
                                                                             bool* methodNotFound) {
  auto answer = transport.server_.dispatchParsed(a.ctx, std::move(message));
  if (methodNotFound) *methodNotFound = answer.methodNotFound;
  if (!answer.toolCall) co_return std::move(answer.response);
  // Counted until its answer is written, so that a shutdown waits for it.
  if (a.tracked == 0) a.tracked = transport.trackDispatch(a.cancel);
  PeerWatch watch(socket, &buffer, kPipelineLimit, a.cancel);
  std::string response = co_await transport.server_.runToolCall(a.ctx, *answer.toolCall);
  co_return response;
}

asio::awaitable<bool> SseTransport::Connection::write(HttpResponse res) {
  if (headRequest) res.body().clear();  // Content-Length stays that of the body
  deadline.arm(limits().write);
  auto [ec, n] = co_await http::async_write(socket, res, kUse);
  deadline.disarm();
  co_return !ec;
}

asio::awaitable<void> SseTransport::Connection::closeAfterError() {
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  deadline.arm(kDrainTime);
  co_await drainInput();
  deadline.disarm();
  socket.close(ignored);
}

asio::awaitable<void> SseTransport::Connection::drainInput() {
  std::array<char, 16 * 1024> scratch;
  for (std::size_t total = 0; total < kDrainLimit;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(scratch), kUse);
    if (ec) co_return;
    total += n;
  }
}

SseTransport::SseTransport(ProtocolServer& server, SseTransportOptions options)
    : server_(server),
      options_(std::move(options)),
      requestBudget_(options_.limits.requestBytes),
      eventBudget_(options_.limits.eventBytes),
      mcpSessions_(options_.mcpSessionLimit, options_.mcpSessionIdle) {}

SseTransport::~SseTransport() = default;

asio::awaitable<void> SseTransport::serveConnection(tcp::socket socket, ConnectionLimiter::Slot slot) {
  Connection conn{*this, std::move(socket), std::move(slot)};
  co_await conn.run();
}

asio::awaitable<void> SseTransport::runStream(tcp::socket peer, std::shared_ptr<SseSession> session, bool chunked,
                                              [[maybe_unused]] ConnectionLimiter::Slot slot) {
  // However the stream ends (the client goes away, a write fails, the server
  // finishes it, or the frame is destroyed with its io_context): the session
  // is forgotten and the connection, counted by `slot`, closed.
  ScopeExit cleanup([this, &session, &peer]() noexcept {
    forgetSession(*session);
    error_code ignored;
    peer.close(ignored);
  });
  // The client going away ends the session, and with it the loop below.
  PeerWatch watch(peer, nullptr, 0, [session] { session->end(); });
  // A slow reader has no time limit: its queue fills and further events are
  // dropped.
  bool peerGone = false;
  while (auto event = co_await session->nextEvent()) {
    if (co_await writeEvent(peer, event->text, chunked)) {
      peerGone = true;
      break;
    }
  }
  // Ended by the server: the client sees a complete body, not a cut.
  if (!peerGone && session->finishing() && chunked) {
    static constexpr std::string_view kLastChunk = "0\r\n\r\n";
    co_await asio::async_write(peer, asio::buffer(kLastChunk), kUse);
  }
}

void SseTransport::finishStreams() {
  std::vector<std::shared_ptr<SseSession>> open;
  {
    std::shared_lock lock(sessionsMu_);
    for (const auto& [id, s] : sessions_) open.push_back(s);
  }
  for (auto& s : open) s->finish();
}

void SseTransport::cancelDispatches() {
  std::unordered_map<std::uint64_t, CancelFn> all;
  {
    std::lock_guard lock(dispatchesMu_);
    all = dispatches_;
  }
  for (auto& [id, cancel] : all) cancel();
}

std::size_t SseTransport::toolCallsInFlight() const {
  std::lock_guard lock(dispatchesMu_);
  return dispatches_.size();
}

std::size_t SseTransport::sessionCount() const {
  std::shared_lock lock(sessionsMu_);
  return sessions_.size();
}

bool SseTransport::addSession(const std::shared_ptr<SseSession>& s) {
  std::unique_lock lock(sessionsMu_);
  return sessions_.emplace(s->id(), s).second;
}

void SseTransport::forgetSession(SseSession& s) {
  s.end();
  server_.closeSession(s.id());
  removeSession(s);
}

void SseTransport::removeSession(const SseSession& s) {
  std::unique_lock lock(sessionsMu_);
  auto it = sessions_.find(s.id());
  if (it != sessions_.end() && it->second.get() == &s) sessions_.erase(it);
}

std::shared_ptr<SseSession> SseTransport::findSession(const std::string& id) const {
  std::shared_lock lock(sessionsMu_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

std::uint64_t SseTransport::trackDispatch(CancelFn cancel) {
  std::lock_guard lock(dispatchesMu_);
  std::uint64_t id = nextDispatch_++;
  dispatches_.emplace(id, std::move(cancel));
  return id;
}

void SseTransport::untrackDispatch(std::uint64_t id) {
  std::lock_guard lock(dispatchesMu_);
  dispatches_.erase(id);
}

}  // namespace orvik::mcp
