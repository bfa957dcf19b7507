/*
 * Carries out power tool calls on the device API gateway. PowerKit pairs the tool definition with
 * a handler, and a call then runs through handle: read the operation, check the policy, check the
 * gateway, get a confirmation if needed, and only then call the device. The resulting HandledCall
 * holds the reply together with the facts that count and the audit record need. A manager without
 * a gateway still answers calls, with an error instead of a device call.
 */
#include "kit/manager.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string_view>
#include <utility>

#include "kit/power_tool.hpp"
#include "kit/unicode_lower.hpp"

namespace orvik::kit {

namespace asio = boost::asio;
namespace common = apisdk::common;

// audit_ takes the member `lg` because the parameter has been moved from; this relies on `lg`
// being declared before audit_.
Manager::Manager(std::unique_ptr<apisdk::APIGateway> gateway, zlog::Logger logger, ToolAuditOptions audit)
    : gw(std::move(gateway)), lg(std::move(logger)), audit_(lg, kPowerToolName, std::move(audit)) {}

Manager::Manager(Error reason, zlog::Logger logger, ToolAuditOptions audit)
    : lg(std::move(logger)), unavailable_(std::move(reason)), audit_(lg, kPowerToolName, std::move(audit)) {}

// gw stays null and `reason` is kept, to be quoted in the error handle gives for an operation the
// policy allows.
std::unique_ptr<Manager> Manager::withoutGateway(Error reason, zlog::Logger logger, ToolAuditOptions audit) {
  return std::unique_ptr<Manager>(new Manager(std::move(reason), std::move(logger), std::move(audit)));
}

Result<std::unique_ptr<Manager>> NewManager(const Context& ctx, zlog::Logger logger,
                                            const apisdk::GatewayOptions& options, ToolAuditOptions audit) {
  auto gateway = apisdk::NewAPIGateway(ctx, options);
  // A gateway that fails to open yields the error and no manager; withoutGateway is the way to get
  // one that still answers.
  if (!gateway) return gateway.error();
  return std::make_unique<Manager>(std::move(*gateway), std::move(logger), std::move(audit));
}

mcp::ToolEntry Manager::PowerKit(const OperationPolicy& policy, const ConfirmationPolicy& confirmation) {
  // The handler holds its own copies of both policies but only a plain pointer to the manager, so
  // the manager must outlive the returned entry and the calls made through it.
  return {powerToolDefinition(policy), [this, policy, confirmation](const Context& ctx, const mcp::ToolCall& call) {
            return auditedPowerKitHandler(ctx, call, policy, confirmation);
          }};
}

// The policies are taken by value so that they live in the coroutine frame across suspensions.
// `ctx` and `call` are references: the caller keeps both alive until the awaitable finishes.
asio::awaitable<mcp::ToolReply> Manager::auditedPowerKitHandler(const Context& ctx, const mcp::ToolCall& call,
                                                                OperationPolicy policy,
                                                                ConfirmationPolicy confirmation) {
  auto handled = co_await handle(ctx, call, policy, confirmation);
  count(handled);
  // Counting and recording both read the reply, so they come before it is moved out.
  audit_.record(ctx, call, handled.operation, handled.reply, handled.refused, handled.confirmation);
  co_return std::move(handled.reply);
}

// The same path as auditedPowerKitHandler, counted but without an audit record.
asio::awaitable<mcp::ToolReply> Manager::powerKitHandler(const Context& ctx, const mcp::ToolCall& call,
                                                         OperationPolicy policy,
                                                         ConfirmationPolicy confirmation) const {
  auto handled = co_await handle(ctx, call, policy, confirmation);
  count(handled);
  co_return std::move(handled.reply);
}

// The order of the tests matters because the facts overlap. A declined confirmation has both
// `refused` and `unconfirmed` set and must be counted by its confirmation outcome; only a refusal
// by the policy reaches Refused.
void Manager::count(const HandledCall& handled) const {
  if (metrics_ == nullptr) return;
  const auto& reply = handled.reply;
  CallOutcome outcome = CallOutcome::Ok;
  if (!handled.operation) {
    outcome = CallOutcome::Invalid;
  } else if (handled.unconfirmed) {
    outcome = unconfirmedOutcome(*handled.unconfirmed);
  } else if (handled.refused) {
    outcome = CallOutcome::Refused;
  } else if (reply.error || !reply.result || reply.result->isError) {
    outcome = CallOutcome::DeviceError;
  }
  metrics_->countCall(handled.operation, outcome);
}

asio::awaitable<Manager::Confirmed> Manager::confirm(const Context& ctx, const mcp::ToolCall& call, Operation op,
                                                     const ConfirmationPolicy& confirmation) const {
  using Outcome = mcp::ConfirmationOutcome;
  mcp::Confirmation decided;
  // Without a Confirmer in the context nobody is asked, and the default Confirmation goes through
  // the same tests below.
  if (auto confirmer = ctx.value<mcp::Confirmer>()) {
    const mcp::ConfirmationPrompt prompt{confirmationMessage(op), std::string(operationName(op)), call};
    decided = co_await confirmer->confirm(ctx, prompt);
  }
  // A Confirmed without a refusal lets handle go on to the device; its text ends up in the audit
  // record.
  if (decided.outcome == Outcome::confirmed) co_return Confirmed{"confirmed"};
  if (decided.outcome == Outcome::unconfirmable && confirmation.allowUnaskable) {
    co_return Confirmed{"not asked (allowed)"};
  }

  HandledCall refused{unconfirmedReply(op, decided.outcome), op, true, mcp::confirmationOutcomeName(decided.outcome),
                      decided.outcome};
  // The client still has to supply input, so this is a request and not a refusal. `unconfirmed`
  // stays set, which keeps the call from being counted as performed.
  if (decided.outcome == Outcome::inputRequired && decided.inputRequired) {
    refused.reply = mcp::ToolReply{std::nullopt, {}, std::move(decided.inputRequired)};
    refused.refused = false;
  }
  // Set after the reply may have been replaced above; earlier, the value would be lost with the
  // old reply.
  refused.reply.missingCapability = std::move(decided.missingCapability);
  // Braced initializers are evaluated left to right, so `confirmation` is read before `refused` is
  // moved.
  co_return Confirmed{refused.confirmation, std::move(refused)};
}

asio::awaitable<Manager::HandledCall> Manager::handle(const Context& ctx, const mcp::ToolCall& call,
                                                      const OperationPolicy& policy,
                                                      const ConfirmationPolicy& confirmation) const {
  const auto* value = call.arguments.if_contains("operation");
  if (value == nullptr || !value->is_string())
    co_return HandledCall{textReply(kFailureText, false, unSupportOperation)};
  // A value that names none of the operations does nothing, so it must not
  // read as a success.
  const auto op = operationNamed(toLowerSimple(value->get_string()));
  if (!op) co_return HandledCall{textReply(kFailureText, false, unSupportOperation)};
  // Before the gateway is looked at: a refused operation never reaches it.
  if (!policy.allows(*op)) co_return HandledCall{refusedReply(*op, policy), op, true};
  // Checked before the confirmation, so that no person is asked about an operation that cannot be
  // carried out.
  if (!gw) {
    co_return HandledCall{textReply(kFailureText, false, Error("device API unavailable: " + unavailable_.message())),
                          op};
  }
  // Last before the device call: nothing the client sends makes the call
  // without a confirmation.
  std::string_view confirmed;
  if (confirmation.needs(*op)) {
    auto decided = co_await confirm(ctx, call, *op, confirmation);
    if (decided.refusal) co_return std::move(*decided.refusal);
    confirmed = decided.audited;
  }

  // Each outcome is awaited into a variable of its own: g++ 12 destroys the
  // temporaries of a braced initializer that holds a co_await too early.
  const auto started = std::chrono::steady_clock::now();
  Error err;
  // Set only by a successful LED query, which makes it the mark for the on/off reply below.
  std::optional<bool> ledOn;
  switch (*op) {
    case Operation::PowerOff:
      err = co_await powerOff(ctx);
      break;
    case Operation::Reboot:
      err = co_await reboot(ctx);
      break;
    case Operation::LedOff:
      err = co_await setLedStatus(ctx, false);
      break;
    case Operation::LedOn:
      err = co_await setLedStatus(ctx, true);
      break;
    case Operation::QueryLedStatus: {
      auto on = co_await queryLedStatus(ctx);
      if (on) {
        ledOn = *on;
      } else {
        err = on.error();
      }
      break;
    }
  }
  if (metrics_ != nullptr) metrics_->timeDeviceCall(*op, !err, std::chrono::steady_clock::now() - started);
  if (ledOn)
    co_return HandledCall{textReply(std::string("led staus:") + (*ledOn ? "on" : "off")), op, false, confirmed};
  // Successful operations other than the query come here too, with an empty `err`. `confirmed` is
  // empty when the policy asked for no confirmation.
  co_return HandledCall{checkMCPErr(err), op, false, confirmed};
}

// Power-off and reboot are the same device call with a different action. gw is used without a test
// here and in the LED methods, so callers must have checked it, as handle does.
asio::awaitable<Error> Manager::shutdown(const Context& ctx, common::ShutdownRequest::Action action) const {
  common::ShutdownRequest request;
  request.set_action(action);
  auto reply = co_await gw->Box.Shutdown(ctx, request, asio::use_awaitable);
  co_return reply ? Error() : reply.error();
}

// Not a coroutine itself: it passes on the awaitable of shutdown, which refers to `ctx` until it
// completes.
asio::awaitable<Error> Manager::powerOff(const Context& ctx) const {
  return shutdown(ctx, common::ShutdownRequest::Poweroff);
}

asio::awaitable<Error> Manager::reboot(const Context& ctx) const {
  return shutdown(ctx, common::ShutdownRequest::Reboot);
}

asio::awaitable<Error> Manager::setLedStatus(const Context& ctx, bool on) const {
  common::ChangePowerLedRequest request;
  request.set_power_led(on);
  auto reply = co_await gw->Box.ChangePowerLed(ctx, request, asio::use_awaitable);
  co_return reply ? Error() : reply.error();
}

asio::awaitable<Result<bool>> Manager::queryLedStatus(const Context& ctx) const {
  auto info = co_await gw->Box.QueryInfo(ctx, apisdk::Empty(), asio::use_awaitable);
  if (!info) co_return info.error();
  // The LED state is one field of the general device information; the rest of the answer is
  // dropped.
  co_return info->power_led();
}

// No value means calls can be tried, and an idle channel counts as such. The views point at string
// literals, so they stay valid without the manager.
std::optional<std::string_view> Manager::gatewayUnavailable() const {
  if (!gw) return "device API gateway not opened";
  switch (gw->state()) {
    case apisdk::ChannelState::ready:
    case apisdk::ChannelState::idle:
      return std::nullopt;
    case apisdk::ChannelState::connecting:
      return "device API gateway connecting";
    case apisdk::ChannelState::transientFailure:
      return "device API gateway unreachable";
    case apisdk::ChannelState::shutdown:
    case apisdk::ChannelState::closed:
      break;
  }
  return "device API gateway closed";
}

// Without a gateway there is nothing to close and no error. After closing, gw stays set, so
// gatewayUnavailable goes on reporting the channel's own state.
Error Manager::CleanUp() {
  if (!gw) return {};
  return gw->Close();
}

}  // namespace orvik::kit
