// MCP over HTTP, the two-endpoint form with Server-Sent Events: a GET on the
// stream path opens a session's event stream, each POST to the message path
// carries one JSON-RPC message for that session; every response goes to the
// POST's reply and, without waiting, to the session's stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mcp/http/byte_budget.hpp"
#include "mcp/http/connection.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/call_tracker.hpp"
#include "mcp/transport/session_id.hpp"
#include "mcp/transport/sse/sse_sessions.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

struct SseTransportOptions {
  std::string streamPath = "/sse";
  std::string messagePath = "/message";
  // Makes session ids; one that throws abandons the stream request without a
  // reply. Tests replace it.
  SessionIdSource newSessionId;
  // Events waiting for slow stream readers, all streams together; one client
  // address's streams hold at most a share of it.
  std::size_t eventBytes = 32 * 1024 * 1024;
};

class SseTransport final : public Transport {
 public:
  explicit SseTransport(ProtocolServer& server, SseTransportOptions options = {});
  SseTransport(const SseTransport&) = delete;
  SseTransport& operator=(const SseTransport&) = delete;
  ~SseTransport() override;

  std::vector<std::string> paths() const override { return {options_.streamPath, options_.messagePath}; }
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  void cancelCalls() override { calls_.cancelAll(); }
  void finishStreams() override { sessions_.finishAll(); }
  std::size_t callsInFlight() const override { return calls_.size(); }
  std::size_t openStreams() const override { return sessionCount(); }

  // Open streams (sessions in the table).
  std::size_t sessionCount() const { return sessions_.size(); }
  // Bytes of events waiting for their streams' readers. Any thread.
  std::size_t eventBytesInUse() const { return eventBudget_.used(); }

 private:
  boost::asio::awaitable<bool> serveStream(HttpConnection& conn, const HttpRequest& req, ReplyShape shape);
  boost::asio::awaitable<bool> servePost(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                         ReplyShape shape);
  // An open stream after its endpoint event: writes its events until the
  // client goes away or the server finishes it, then forgets the session.
  // On the socket's event loop.
  boost::asio::awaitable<void> runStream(boost::asio::ip::tcp::socket peer, std::shared_ptr<SseSession> session,
                                         bool chunked, ConnectionLimiter::Slot slot);
  // Ends the session's stream and forgets the session.
  void forgetSession(SseSession& s);

  ProtocolServer& server_;
  SseTransportOptions options_;
  ByteBudget eventBudget_;
  SseSessions sessions_;
  CallTracker calls_;
  std::uint64_t listener_ = 0;  // server notifications, passed on to sessions_
};

}  // namespace orvik::mcp
