// How a tool asks the person behind a client to confirm what it is about to
// do. The transport that can ask (its revision and the client's declared
// capabilities allow it) puts a Confirmer on the request's Context
// (ctx.value<Confirmer>()); a request without one comes from a client that
// cannot ask. Tools know no transport: they hand over a prompt and act on
// the outcome alone.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "mcp/model/tool.hpp"

namespace orvik::mcp {

enum class ConfirmationOutcome {
  confirmed,      // the person accepted: the tool may act
  declined,       // the person declined, or answered no
  cancelled,      // dismissed without a choice, or the client went away
  timedOut,       // no answer within the bound
  unconfirmable,  // the client cannot ask a person
  replayRefused,  // an answer already used, altered, expired, or made for another call
  invalid,        // an answer that is not one to this prompt
  busy,           // too many confirmations already wait
  inputRequired,  // the client must ask and call again (Confirmation::inputRequired)
};

// "confirmed", "declined", "cancelled", "timed out", "unconfirmable",
// "replay refused", "invalid", "busy", "input required": as audited.
std::string_view confirmationOutcomeName(ConfirmationOutcome outcome);

// What is to be confirmed.
struct ConfirmationPrompt {
  std::string message;   // shown to the person as it is
  std::string subject;   // what the call does, in a word ("power-off"); bound into any state
  const ToolCall& call;  // the call itself: its name, arguments and what a retry carries back
};

struct Confirmation {
  ConfirmationOutcome outcome = ConfirmationOutcome::unconfirmable;
  // With inputRequired: what the call is answered with instead of a result.
  std::optional<InputRequired> inputRequired{};
  // With unconfirmable: the revision has an error for a capability the client
  // did not declare; this is the capabilities the call needs (compact JSON).
  std::optional<std::string> missingCapability{};
};

// Asks a person, through the request's client, on the request's executor.
// One confirmer serves one request.
class Confirmer {
 public:
  virtual ~Confirmer() = default;
  // Returns once the person answered, the wait ended, or `ctx` was cancelled
  // (cancelled).
  virtual boost::asio::awaitable<Confirmation> confirm(const Context& ctx, const ConfirmationPrompt& prompt) = 0;
};

inline std::string_view confirmationOutcomeName(ConfirmationOutcome outcome) {
  switch (outcome) {
    case ConfirmationOutcome::confirmed:
      return "confirmed";
    case ConfirmationOutcome::declined:
      return "declined";
    case ConfirmationOutcome::cancelled:
      return "cancelled";
    case ConfirmationOutcome::timedOut:
      return "timed out";
    case ConfirmationOutcome::unconfirmable:
      return "unconfirmable";
    case ConfirmationOutcome::replayRefused:
      return "replay refused";
    case ConfirmationOutcome::invalid:
      return "invalid";
    case ConfirmationOutcome::busy:
      return "busy";
    case ConfirmationOutcome::inputRequired:
      return "input required";
  }
  return "unknown";
}

}  // namespace orvik::mcp
