#include "mcp/transport/sse/sse_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <optional>
#include <utility>
#include <variant>

#include "mcp/http/peer_watch.hpp"
#include "mcp/transport/answering.hpp"
#include "mcp/transport/event_frame.hpp"
#include "mcp/transport/sse/sse_message.hpp"
#include "mcp/transport/sse/sse_reply.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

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
  auto [ec, n] = co_await http::async_write_header(socket, sr, kUseTuple);
  co_return ec;
}

// Writes one framed event, as one chunk when the stream is chunked.
asio::awaitable<error_code> writeEvent(tcp::socket& socket, std::string_view text, bool chunked) {
  if (chunked) {
    auto [ec, n] = co_await asio::async_write(socket, http::make_chunk(asio::buffer(text)), kUseTuple);
    co_return ec;
  }
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(text), kUseTuple);
  co_return ec;
}

}  // namespace

SseTransport::SseTransport(ProtocolServer& server, SseTransportOptions options)
    : server_(server), options_(std::move(options)), eventBudget_(options_.eventBytes) {
  listener_ = server_.addNotificationListener([this](const Notification& n) { sessions_.notifyInitialized(n); });
}

SseTransport::~SseTransport() { server_.removeNotificationListener(listener_); }

asio::awaitable<bool> SseTransport::serveRequest(HttpConnection& conn, const HttpRequest& req,
                                                 const RequestTarget& target, ReplyShape shape) {
  if (target.path == options_.streamPath) co_return co_await serveStream(conn, req, shape);
  co_return co_await servePost(conn, req, target, shape);
}

asio::awaitable<bool> SseTransport::serveStream(HttpConnection& conn, const HttpRequest& req, ReplyShape shape) {
  if (req.method() != http::verb::get) {
    co_return co_await conn.write(plainTextReply(http::status::method_not_allowed, "Method not allowed", shape));
  }
  // No secure randomness: abandon the request without a reply.
  auto id = drawSessionId(options_.newSessionId);
  if (!id) co_return false;

  // Events wait for a slow reader in its address's share of the budget:
  // however many streams one address leaves unread, others' events arrive.
  auto session =
      std::make_shared<SseSession>(*id, co_await asio::this_coro::executor, eventBudget_.shareFor(conn.peerAddress()));
  if (!sessions_.open(session)) {
    co_return co_await conn.write(
        plainTextReply(http::status::internal_server_error,
                       "Session registration failed: session " + *id + " is already registered", shape));
  }
  // Until the stream's task takes the session over (and empties the pointer);
  // also runs when the frame is destroyed with its io_context.
  ScopeExit cleanup([this, &session]() noexcept {
    if (session) forgetSession(*session);
  });

  // The head and the endpoint event go out under the write limit; after them
  // a slow reader keeps its stream.
  const bool chunked = req.version() >= 11;
  tcp::socket& socket = conn.socket();
  conn.deadline().arm(conn.limits().write);
  conn.countReply(200);
  bool failed = co_await writeStreamHead(socket, req.version(), chunked) ||
                co_await writeEvent(socket, endpointEvent(messageUrl(options_.messagePath, *id)), chunked);
  conn.deadline().disarm();
  if (failed) co_return false;

  // From here on the stream needs only its socket and its session: a task of
  // their own takes both, and the connection's frames and buffers are freed,
  // so that an open stream costs little memory.
  const auto executor = socket.get_executor();
  asio::co_spawn(executor, runStream(std::move(socket), std::move(session), chunked, conn.takeSlot()), asio::detached);
  co_return false;  // the stream used the connection up
}

asio::awaitable<bool> SseTransport::servePost(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                              ReplyShape shape) {
  if (req.method() != http::verb::post) {
    co_return co_await conn.write(transportErrorReply(TransportError::MethodNotAllowed, shape));
  }
  if (target.sessionId.empty()) {
    co_return co_await conn.write(transportErrorReply(TransportError::MissingSessionId, shape));
  }
  auto session = sessions_.find(target.sessionId);
  if (!session) co_return co_await conn.write(transportErrorReply(TransportError::InvalidSessionId, shape));
  auto first = parseFirstJsonValue(req.body());
  if (first.tooManyValues) co_return co_await refuseTooManyValues(conn, shape);
  if (!first.root) co_return co_await conn.write(transportErrorReply(TransportError::ParseError, shape));
  auto workHold = reserveAnswer(conn.requestBudget(), first);
  if (!workHold) co_return co_await conn.refuse(busyReply(kBusy, shape));

  Answering a(server_, calls_, RequestOrigin{session->id(), "sse", conn.peerAddress()});
  // A client that goes away cancels a tool call; its answer still goes to the
  // session's stream.
  Response response = co_await a.answer(conn, std::move(*first.root));
  if (const auto* result = std::get_if<ResultAnswer>(&response); result && result->initialized) {
    sessions_.markInitialized(session->id());
  }
  std::optional<std::string> json = responseJson(std::move(response));
  if (json) session->offerEvent(messageEvent(*json));  // dropped when full or ended
  bool ok = co_await conn.write(acceptedReply(json, shape));
  a.finish();
  co_return ok;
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
    co_await asio::async_write(peer, asio::buffer(kLastChunk), kUseTuple);
  }
}

void SseTransport::forgetSession(SseSession& s) {
  s.end();
  sessions_.close(s);
}

}  // namespace orvik::mcp
