// MCP over HTTP. The two-endpoint form with Server-Sent Events: a GET on the
// stream path opens a session's event stream, each POST to the message path
// carries one JSON-RPC message for that session; every response goes to the
// POST's reply and, without waiting, to the session's stream. Beside it the
// Streamable HTTP endpoint: each POST carries a message and gets its answer
// in its own reply, under a session from initialize or, for the stateless
// revision, under none.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "mcp/access_token.hpp"
#include "mcp/byte_budget.hpp"
#include "mcp/connection_limiter.hpp"
#include "mcp/origin_check.hpp"
#include "mcp/protocol_server.hpp"
#include "mcp/streamable_sessions.hpp"

namespace orvik::mcp {

class SseSession;

// How long a client may take, and how much the process holds for clients.
// A connection that passes a time limit is closed (a request cut short gets
// 408 first); an open event stream has no time limit.
struct TransportLimits {
  std::chrono::steady_clock::duration firstByte = std::chrono::seconds(10);  // a new connection's first request
  std::chrono::steady_clock::duration idle = std::chrono::seconds(60);       // between requests (keep-alive)
  std::chrono::steady_clock::duration head = std::chrono::seconds(10);       // a head, from its first byte
  std::chrono::steady_clock::duration body = std::chrono::seconds(30);       // a declared body, after its head
  std::chrono::steady_clock::duration write = std::chrono::seconds(30);      // one reply
  // Request bodies, their parsed messages and replies being made, all POSTs together.
  std::size_t requestBytes = 32 * 1024 * 1024;
  // Events waiting for slow stream readers, all streams together.
  std::size_t eventBytes = 32 * 1024 * 1024;
};

struct SseTransportOptions {
  std::string streamPath = "/sse";
  std::string messagePath = "/message";
  // The Streamable HTTP endpoint; its sessions (handshake revisions) are
  // bounded in number and forgotten after an hour unused.
  std::string mcpPath = "/mcp";
  std::size_t mcpSessionLimit = 16384;
  std::chrono::steady_clock::duration mcpSessionIdle = std::chrono::hours(1);
  // Makes session ids; may throw, which abandons the stream request without
  // a reply. Tests replace it.
  std::function<std::string()> newSessionId;
  // Names that browsers may use for this machine in "Origin" and "Host"
  // (besides IP literals and loopback); by default its host name and that
  // name under ".local".
  std::vector<std::string> ownHostNames = machineHostNames();
  TransportLimits limits;
  // When set, every request on every path must carry
  // "Authorization: Bearer <token>"; others get 401 before anything else.
  std::optional<AccessToken> accessToken;
};

// The largest request body taken, in bytes; larger ones get 413.
inline constexpr std::uint64_t kBodyLimit = 64 * 1024;

class SseTransport {
 public:
  explicit SseTransport(ProtocolServer& server, SseTransportOptions options = {});
  SseTransport(const SseTransport&) = delete;
  SseTransport& operator=(const SseTransport&) = delete;
  ~SseTransport();

  // Serves the requests of one accepted connection in turn (keep-alive) until
  // it closes. Run it on the socket's executor, a strand; a tool call is
  // awaited there too. `slot` counts the connection (an open stream
  // included) until it closes. Throws only on surprises, which should end
  // just this connection.
  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, ConnectionLimiter::Slot slot = {});

  // Ends the contexts of all tool calls in flight, so that they return. For
  // shutting a server down.
  void cancelDispatches();

  // Ends every open stream once its queued events are written, closing each
  // body properly. For shutting a server down.
  void finishStreams();

  // Tool calls being awaited.
  std::size_t toolCallsInFlight() const;

  // Open streams (sessions in the transport's table).
  std::size_t sessionCount() const;

 private:
  struct Connection;

  // An open stream after its endpoint event: writes its events until the
  // client goes away or the server finishes it, then forgets the session.
  // On the socket's strand.
  boost::asio::awaitable<void> runStream(boost::asio::ip::tcp::socket peer, std::shared_ptr<SseSession> session,
                                         bool chunked, ConnectionLimiter::Slot slot);

  bool addSession(const std::shared_ptr<SseSession>& s);
  void removeSession(const SseSession& s);
  // Ends the session's stream and forgets the session everywhere.
  void forgetSession(SseSession& s);
  std::shared_ptr<SseSession> findSession(const std::string& id) const;

  std::uint64_t trackDispatch(CancelFn cancel);
  void untrackDispatch(std::uint64_t id);

  ProtocolServer& server_;
  SseTransportOptions options_;
  ByteBudget requestBudget_;
  ByteBudget eventBudget_;

  mutable std::shared_mutex sessionsMu_;
  std::unordered_map<std::string, std::shared_ptr<SseSession>> sessions_;

  mutable std::mutex dispatchesMu_;
  std::uint64_t nextDispatch_ = 1;
  std::unordered_map<std::uint64_t, CancelFn> dispatches_;

  StreamableSessions mcpSessions_;
};

}  // namespace orvik::mcp
