// The confirmations a session's client has been asked for and not yet
// answered (revisions with a session): the prompt went out on a tool call's
// event stream, and the answer comes back in a POST of its own, possibly on
// another connection and another event loop.
//
// Held in memory only: after a restart an answer names nothing pending and
// is refused, and the call that asked has failed with its connection.
// Bounded three ways, each prompt for at most its wait: per session, per
// client address and in total; a client that never answers holds nothing
// past the wait.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/context.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/protocol/confirmation.hpp"

namespace orvik::mcp {

struct ConfirmationBounds {
  // How long one prompt waits for its answer.
  std::chrono::steady_clock::duration wait = std::chrono::seconds(50);
  // Prompts waiting at once: per session, per client address, in total.
  std::size_t perSession = 2;
  std::size_t perClient = 8;
  std::size_t total = 64;
  // How often a waiting call sends a progress notification, when its client
  // gave a progress token.
  std::chrono::steady_clock::duration progressInterval = std::chrono::seconds(10);
};

class PendingConfirmations {
 public:
  explicit PendingConfirmations(ConfirmationBounds bounds) : bounds_(bounds) {}
  PendingConfirmations(const PendingConfirmations&) = delete;
  PendingConfirmations& operator=(const PendingConfirmations&) = delete;

  // One prompt waiting, from open() until destroyed: then its id names
  // nothing pending. Used on `executor` only; answer() may come from any thread.
  class Prompt {
   public:
    ~Prompt();
    Prompt(const Prompt&) = delete;
    Prompt& operator=(const Prompt&) = delete;

    // The JSON-RPC id of the prompt's request: unguessable, and good only
    // for its session.
    const std::string& id() const { return id_; }
    // Waits until the answer, `until`, or `ctx`'s end, whichever comes first:
    // the answer's outcome, cancelled when `ctx` ended, nullopt at `until`.
    boost::asio::awaitable<std::optional<ConfirmationOutcome>> waitUntil(const Context& ctx,
                                                                         std::chrono::steady_clock::time_point until);

   private:
    friend class PendingConfirmations;
    Prompt(PendingConfirmations& owner, std::string id, boost::asio::any_io_executor executor);
    void deliver(ConfirmationOutcome outcome);  // under the owner's lock

    // What a wake-up posted from another thread may still reach after the
    // prompt is gone.
    struct Shared {
      explicit Shared(boost::asio::any_io_executor executor) : wake(std::move(executor)) {}
      boost::asio::steady_timer wake;  // used on its executor only
      bool ended = false;              // the request's context ended; on the executor only
      std::mutex mu;
      std::optional<ConfirmationOutcome> answer;
    };

    PendingConfirmations& owner_;
    const std::string id_;
    const std::shared_ptr<Shared> shared_;
  };

  // A new prompt of `session` from `client`, whose waits run on `executor`;
  // null when a bound is reached or no id could be drawn.
  std::unique_ptr<Prompt> open(const std::string& session, const std::string& client,
                               boost::asio::any_io_executor executor);

  // Delivers the answer to prompt `id` of `session`; false when no prompt of
  // that session waits under that id (unknown, another session's, answered
  // already, or given up). A prompt is answered once.
  bool answer(std::string_view id, std::string_view session, ConfirmationOutcome outcome);

  const ConfirmationBounds& bounds() const { return bounds_; }
  std::size_t size() const;

 private:
  struct Entry {
    std::string session;
    std::string client;
    Prompt* prompt;
  };
  void forget(const std::string& id);
  void forgetLocked(std::unordered_map<std::string, Entry>::iterator it);

  const ConfirmationBounds bounds_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> prompts_;
  std::unordered_map<std::string, std::size_t> perSession_;
  std::unordered_map<std::string, std::size_t> perClient_;
};

// The name of the one boolean a prompt asks for.
inline constexpr std::string_view kConfirmField = "confirm";

// A client's response to a prompt, as read (strict rules): the prompt it
// names (a string id; none otherwise) and its outcome. A result whose
// "action" is "accept" with content {"confirm": true} confirms; "accept"
// with false, and "decline", decline; "cancel" and an error response cancel;
// anything else is invalid.
struct PromptResponse {
  std::optional<std::string> id;
  ConfirmationOutcome outcome = ConfirmationOutcome::invalid;
};
PromptResponse readPromptResponse(const JsonNode& response);

// The same for the ElicitResult itself (a response's result, or an input
// response of the stateless revision).
ConfirmationOutcome readElicitResult(const boost::json::value& result);

}  // namespace orvik::mcp
