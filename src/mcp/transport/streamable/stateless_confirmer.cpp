/*
 * Confirms a call over two requests without storing the first. A call without a state is answered
 * with input requests and a new state; a call with one has it redeemed and then its answer read.
 * Both passes compute the binding from the prompt, so a retry with a different tool or arguments
 * is refused.
 */
#include "mcp/transport/streamable/stateless_confirmer.hpp"

#include <boost/json/serialize.hpp>

#include "mcp/model/json_writer.hpp"
#include "mcp/transport/streamable/pending_confirmations.hpp"
#include "mcp/transport/streamable/stream_confirmer.hpp"

namespace orvik::mcp {
namespace {

constexpr std::string_view kFormElicitation = R"({"elicitation":{"form":{}}})";

std::string inputRequestsJson(const ConfirmationPrompt& prompt) {
  JsonWriter w;
  w.beginObject().key(kConfirmInputKey).beginObject().key("method").string("elicitation/create");
  w.key("params").written(elicitationParamsJson(prompt, true)).endObject().endObject();
  return w.text();
}

}  // namespace

// The NUL separators keep "ab" + "c" apart from "a" + "bc". Arguments are serialised in their
// stored member order, so reordering them changes the binding.
std::string callBinding(const ConfirmationPrompt& prompt) {
  std::string binding = prompt.call.name;
  binding.push_back('\0');
  binding += prompt.subject;
  binding.push_back('\0');
  binding += boost::json::serialize(prompt.call.arguments);
  return binding;
}

boost::asio::awaitable<Confirmation> StatelessConfirmer::confirm(const Context&, const ConfirmationPrompt& prompt) {
  using Outcome = ConfirmationOutcome;
  if (!elicitationForm_) co_return Confirmation{Outcome::unconfirmable, std::nullopt, std::string(kFormElicitation)};
  const std::string binding = callBinding(prompt);
  const auto& call = prompt.call;
  if (!call.requestState) {
    auto state = states_.issue(binding);
    if (!state) co_return Confirmation{Outcome::busy};
    co_return Confirmation{Outcome::inputRequired, InputRequired{inputRequestsJson(prompt), std::move(*state)}};
  }
  // Redeemed before the answer is looked at: a missing or invalid answer still uses up the state.
  switch (states_.take(*call.requestState, binding)) {
    case RequestStates::Taken::taken:
      break;
    case RequestStates::Taken::refused:
      co_return Confirmation{Outcome::replayRefused};
    case RequestStates::Taken::full:
      co_return Confirmation{Outcome::busy};
  }
  const boost::json::value* answer = call.inputResponses ? call.inputResponses->if_contains(kConfirmInputKey) : nullptr;
  if (answer == nullptr) co_return Confirmation{Outcome::invalid};
  co_return Confirmation{readElicitResult(*answer)};
}

}  // namespace orvik::mcp
