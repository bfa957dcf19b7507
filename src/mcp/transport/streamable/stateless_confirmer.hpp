// Asks for a confirmation under the stateless revision: the call is answered
// with input requests and a sealed state (RequestStates) instead of a
// result, the client asks its user and calls again carrying the answer and
// the state; only then does the call go on. A client that did not declare
// it can ask through a form gets the revision's missing-capability error.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "mcp/protocol/confirmation.hpp"
#include "mcp/transport/streamable/request_states.hpp"

namespace orvik::mcp {

// The key of the one input request a confirmation makes.
inline constexpr std::string_view kConfirmInputKey = "confirm";

class StatelessConfirmer final : public Confirmer {
 public:
  // `states` outlives it.
  StatelessConfirmer(RequestStates& states, bool elicitationForm)
      : states_(states), elicitationForm_(elicitationForm) {}

  boost::asio::awaitable<Confirmation> confirm(const Context& ctx, const ConfirmationPrompt& prompt) override;

 private:
  RequestStates& states_;
  const bool elicitationForm_;
};

// What a state binds of a call: its tool, what is to be confirmed, and its
// arguments as compact JSON.
std::string callBinding(const ConfirmationPrompt& prompt);

}  // namespace orvik::mcp
