// Asks for a confirmation on a tool call's own reply (revisions with a
// session whose client declared it can ask through a form): the reply
// becomes an event stream, on which the elicitation request goes out, and
// progress notifications while the answer is awaited; the call's response
// ends it. The answer comes in a POST of its own (PendingConfirmations).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/http/connection.hpp"
#include "mcp/protocol/confirmation.hpp"
#include "mcp/transport/streamable/pending_confirmations.hpp"

namespace orvik::mcp {

class StreamConfirmer final : public Confirmer {
 public:
  // For one POST on `conn`, of `session` under `revision`; `conn` and
  // `pending` outlive it.
  StreamConfirmer(HttpConnection& conn, PendingConfirmations& pending, std::string session, std::string_view revision,
                  ReplyShape shape);

  boost::asio::awaitable<Confirmation> confirm(const Context& ctx, const ConfirmationPrompt& prompt) override;

  // Whether the reply has become an event stream: its head is written, and
  // the response must go out through finish().
  bool streaming() const { return streaming_; }
  // Writes `json` as the stream's last event and ends the reply; false when
  // the client is gone or the connection must close.
  boost::asio::awaitable<bool> finish(std::string_view json);

 private:
  boost::asio::awaitable<bool> startStream();
  boost::asio::awaitable<bool> writeEvent(std::string_view json);

  HttpConnection& conn_;
  PendingConfirmations& pending_;
  const std::string session_;
  const std::string_view revision_;
  const ReplyShape shape_;
  bool streaming_ = false;
  bool chunked_ = false;
  bool broken_ = false;  // a write failed: nothing more goes out
};

// The elicitation request's params: the prompt's message, the mode where
// the revision names one, and a schema of one required boolean.
std::string elicitationParamsJson(const ConfirmationPrompt& prompt, bool withMode);

}  // namespace orvik::mcp
