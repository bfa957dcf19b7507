// MCP over Streamable HTTP: each POST to the endpoint carries one message (a
// batch under 2025-03-26) and gets its answer in its own reply, under a
// session from initialize or, for the stateless revision, under none; DELETE
// ends a session; GET offers no stream (405).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "mcp/http/connection.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/call_tracker.hpp"
#include "mcp/transport/session_id.hpp"
#include "mcp/transport/streamable/streamable_sessions.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

struct StreamableHttpTransportOptions {
  std::string path = "/mcp";
  // Sessions (handshake revisions) are bounded in number and forgotten after
  // an hour unused.
  std::size_t sessionLimit = 16384;
  std::chrono::steady_clock::duration sessionIdle = std::chrono::hours(1);
  // Makes session ids; tests replace it.
  SessionIdSource newSessionId;
};

class StreamableHttpTransport final : public Transport {
 public:
  explicit StreamableHttpTransport(ProtocolServer& server, StreamableHttpTransportOptions options = {});
  StreamableHttpTransport(const StreamableHttpTransport&) = delete;
  StreamableHttpTransport& operator=(const StreamableHttpTransport&) = delete;

  bool serves(std::string_view path) const override { return path == options_.path; }
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  void cancelCalls() override { calls_.cancelAll(); }
  // Nothing to finish: every answer is its POST's own reply.
  void finishStreams() override {}
  std::size_t callsInFlight() const override { return calls_.size(); }
  std::size_t openStreams() const override { return 0; }

  std::size_t sessionCount() const { return sessions_.size(); }

 private:
  struct Post;
  boost::asio::awaitable<bool> post(HttpConnection& conn, const HttpRequest& req, ReplyShape shape);
  boost::asio::awaitable<bool> initialize(HttpConnection& conn, Post& post, std::string_view negotiated);
  boost::asio::awaitable<bool> postBatch(HttpConnection& conn, Post& post);
  boost::asio::awaitable<bool> dispatch(HttpConnection& conn, Post& post);
  HttpResponse deleteSession(const HttpRequest& req, ReplyShape shape);

  ProtocolServer& server_;
  StreamableHttpTransportOptions options_;
  StreamableSessions sessions_;
  CallTracker calls_;
};

}  // namespace orvik::mcp
