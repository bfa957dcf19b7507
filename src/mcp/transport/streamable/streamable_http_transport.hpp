// MCP over Streamable HTTP: each POST to the endpoint carries one message (a
// batch under 2025-03-26) and gets its answer in its own reply, under a
// session from initialize or, for the stateless revision, under none; DELETE
// ends a session; GET offers no stream (405).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http/connection.hpp"
#include "mcp/protocol/protocol_server.hpp"
#include "mcp/transport/call_tracker.hpp"
#include "mcp/transport/streamable/pending_confirmations.hpp"
#include "mcp/transport/streamable/request_states.hpp"
#include "mcp/transport/streamable/streamable_sessions.hpp"
#include "mcp/transport/transport.hpp"

namespace orvik::mcp {

struct StreamableHttpTransportOptions {
  std::string path = "/mcp";
  // Authenticates the session ids (handshake revisions): a process given the
  // key an earlier one had accepts that one's ids. Without one, a key is drawn
  // for this process alone.
  std::optional<SessionKey> sessionKey;
  // An id is good this long from its issue, used or not: a desktop host keeps
  // one session open for days.
  std::chrono::seconds sessionLifetime = std::chrono::days(30);
  // The ids ended by DELETE remembered by this process (see StreamableSessions).
  std::size_t endedSessionLimit = 16384;
  // Wall-clock time, which issue times are read against; tests replace it.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Set: a tool may ask for a person's confirmation, and the client is asked
  // where its revision and declared capabilities allow (a Confirmer on the
  // request's context): on a tool call's event stream under a session, by
  // input requests under the stateless revision. Unset: nothing asks, and
  // every reply is as without it.
  std::optional<ConfirmationBounds> confirmation;
  // The nonces of stateless requests' states remembered at once (see
  // RequestStates).
  std::size_t requestStateLimit = 4096;
};

class StreamableHttpTransport final : public Transport {
 public:
  explicit StreamableHttpTransport(ProtocolServer& server, StreamableHttpTransportOptions options = {});
  StreamableHttpTransport(const StreamableHttpTransport&) = delete;
  StreamableHttpTransport& operator=(const StreamableHttpTransport&) = delete;

  std::vector<std::string> paths() const override { return {options_.path}; }
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req, const RequestTarget& target,
                                            ReplyShape shape) override;

  void cancelCalls() override { calls_.cancelAll(); }
  // Nothing to finish: every answer is its POST's own reply.
  void finishStreams() override {}
  std::size_t callsInFlight() const override { return calls_.size(); }
  std::size_t openStreams() const override { return 0; }

  std::size_t endedSessionCount() const { return sessions_.endedCount(); }
  // Confirmations asked for and awaited now (none without the option).
  std::size_t pendingConfirmations() const { return pending_ ? pending_->size() : 0; }

 private:
  struct Post;
  boost::asio::awaitable<bool> post(HttpConnection& conn, const HttpRequest& req, ReplyShape shape);
  boost::asio::awaitable<bool> initialize(HttpConnection& conn, Post& post, std::string_view negotiated,
                                          bool elicitationForm);
  boost::asio::awaitable<bool> answerPrompt(HttpConnection& conn, Post& post);
  boost::asio::awaitable<bool> postBatch(HttpConnection& conn, Post& post);
  boost::asio::awaitable<bool> dispatch(HttpConnection& conn, Post& post);
  HttpResponse deleteSession(const HttpRequest& req, ReplyShape shape);
  std::chrono::system_clock::time_point now() const {
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
  }

  ProtocolServer& server_;
  StreamableHttpTransportOptions options_;
  StreamableSessions sessions_;
  CallTracker calls_;
  std::unique_ptr<PendingConfirmations> pending_;  // with the confirmation option
  std::unique_ptr<RequestStates> states_;          // with the confirmation option
};

}  // namespace orvik::mcp
