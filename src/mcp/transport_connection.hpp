// Inside the HTTP transport: one client connection and what its request
// handlers share. Private to the transport's own sources.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/deadline.hpp"
#include "mcp/http_reply.hpp"
#include "mcp/http_target.hpp"
#include "mcp/json_reader.hpp"
#include "mcp/protocol_revision.hpp"
#include "mcp/session.hpp"
#include "mcp/sse_transport.hpp"

namespace orvik::mcp::transport {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

inline constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

using Request = HttpRequest;

// Bytes of pipelined requests read while watching a POST's connection during
// dispatch; beyond this the watch stops (a disconnect then goes unnoticed).
inline constexpr std::size_t kPipelineLimit = 64 * 1024;

// What a POST may cost beyond its body: each value of its message becomes a
// node of a parsed tree (about a hundred bytes, and the message is read more
// than once), and an error reply may echo text with every byte escaped to six.
inline constexpr std::size_t kBytesPerJsonValue = 256;
inline constexpr std::size_t kReplyBytesPerBodyByte = 6;
inline constexpr std::string_view kBusy = "server busy: too much request data in flight; try again shortly";

// 503 with Retry-After, closing the connection.
HttpResponse busyReply(std::string_view reason, ReplyShape shape);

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

}  // namespace orvik::mcp::transport

namespace orvik::mcp {

// One client connection: its socket, the bytes read ahead of the current
// request. Lives in the connection's coroutine frame.
struct SseTransport::Connection {
  using Request = transport::Request;

  Connection(SseTransport& t, transport::tcp::socket s, ConnectionLimiter::Slot sl);

  SseTransport& transport;
  transport::tcp::socket socket;
  ConnectionLimiter::Slot slot;
  Deadline deadline;  // on `socket`
  const std::string peerAddress;
  boost::beast::flat_buffer buffer;
  bool headRequest = false;  // replies to HEAD carry their headers only
  const TransportLimits& limits() const { return transport.options_.limits; }

  boost::asio::awaitable<void> run();

  // Waits for the first byte of the next request; false when the client went
  // away or stayed silent past `limit`.
  boost::asio::awaitable<bool> awaitRequest(std::chrono::steady_clock::duration limit);

  // Each returns whether the connection may serve another request.
  boost::asio::awaitable<bool> serveStream(const Request& req, ReplyShape shape);
  boost::asio::awaitable<bool> servePost(const Request& req, const RequestTarget& target, ReplyShape shape);
  // The Streamable HTTP endpoint (streamable_endpoint.cpp).
  boost::asio::awaitable<bool> serveMcp(const Request& req, ReplyShape shape);

  // One message being answered on this connection: the request's context,
  // which ends when answered or when the client goes away, and the work
  // deferred until the answer is on its way. Ending it runs that work, then
  // stops counting the tool calls it ran, so that a shutdown waits for both.
  struct Answering {
    Answering(SseTransport& t, RequestOrigin origin, std::shared_ptr<RequestRevision> revision);
    Answering(const Answering&) = delete;
    Answering& operator=(const Answering&) = delete;
    ~Answering();

    SseTransport& transport;
    CancelFn cancel;
    std::shared_ptr<AfterAnswer> afterAnswer = std::make_shared<AfterAnswer>();
    Context ctx = Context::background();
    std::uint64_t tracked = 0;  // its tool calls, while they count for shutdown
  };
  // Dispatches `message`, whose tree is consumed before anything is awaited;
  // a tool call that reaches its tool is awaited here, on this strand,
  // counted for shutdown and cancelled when the client goes away. When
  // given, `methodNotFound` tells whether the answer says the method is not
  // served.
  boost::asio::awaitable<std::optional<std::string>> answer(Answering& a, JsonNode&& message,
                                                            bool* methodNotFound = nullptr);

  boost::asio::awaitable<bool> write(HttpResponse res);
  boost::asio::awaitable<void> closeAfterError();
  boost::asio::awaitable<void> drainInput();

 private:
  struct McpPost;
  boost::asio::awaitable<bool> postMcp(const Request& req, ReplyShape shape);
  boost::asio::awaitable<bool> initializeMcpSession(McpPost& post, std::string_view negotiated);
  boost::asio::awaitable<bool> postMcpBatch(McpPost& post);
  boost::asio::awaitable<bool> dispatchMcp(McpPost& post);
  HttpResponse deleteMcpSession(const Request& req, ReplyShape shape);
};

}  // namespace orvik::mcp
