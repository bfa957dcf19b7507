// The power tool's service object: owns the device-API gateway and turns each
// power operation into one call on its Box client.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "apisdk/gateway.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "kit/confirmation_policy.hpp"
#include "kit/operation_policy.hpp"
#include "kit/tool_audit.hpp"
#include "kit/tool_metrics.hpp"
#include "mcp/model/tool.hpp"
#include "zlog/logger.hpp"

namespace orvik::kit {

class Manager {
 public:
  // A manager over an open gateway. `audit` shapes the audit trail of the
  // calls of PowerKit's entry (ToolAudit).
  Manager(std::unique_ptr<apisdk::APIGateway> gateway, zlog::Logger logger, ToolAuditOptions audit = {});
  // A manager whose gateway could not be opened: every tool call answers that
  // the device API is unavailable and why, and CleanUp does nothing.
  static std::unique_ptr<Manager> withoutGateway(Error reason, zlog::Logger logger, ToolAuditOptions audit = {});

  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The tool's registration entry under `policy` and `confirmation`: its
  // definition and powerKitHandler bound to this manager, which must outlive
  // the entry, each call audited by the manager's ToolAudit (the counts it
  // still holds are written when the manager is destroyed). Makes no device
  // call. The definition does not depend on `confirmation`.
  mcp::ToolEntry PowerKit(const OperationPolicy& policy = {}, const ConfirmationPolicy& confirmation = {});

  // Handles one "tools/call" of the power tool, awaiting its device call. An
  // operation that `policy` does not allow is refused (refusedReply) without
  // a device call. One that `confirmation` names is first confirmed through
  // the request's mcp::Confirmer (none on the context: the client cannot
  // ask); anything but a confirmation makes no device call and gets
  // unconfirmedReply (or what the confirmer answers instead of a result).
  boost::asio::awaitable<mcp::ToolReply> powerKitHandler(const Context& ctx, const mcp::ToolCall& call,
                                                         OperationPolicy policy = {},
                                                         ConfirmationPolicy confirmation = {}) const;

  // Each makes exactly one Box call under `ctx`, with no options and no retry,
  // and returns the call's error unchanged. Cancelling the awaiting operation
  // or `ctx` cancels the call.
  boost::asio::awaitable<Error> powerOff(const Context& ctx) const;
  boost::asio::awaitable<Error> reboot(const Context& ctx) const;
  // Whether the power LED is on.
  boost::asio::awaitable<Result<bool>> queryLedStatus(const Context& ctx) const;
  boost::asio::awaitable<Error> setLedStatus(const Context& ctx, bool on) const;

  // Closes the gateway and returns its closing error.
  Error CleanUp();

  // Why device calls cannot go out now, in a few fixed words: "device API
  // gateway not opened" (a manager without one), "device API gateway
  // connecting", "device API gateway unreachable" (waiting to try again) or
  // "device API gateway closed"; nullopt when they can: the gateway's
  // connection is ready, or idle (a call connects it). Reads the
  // connection's state without starting a connect attempt and makes no
  // device call. Any thread.
  std::optional<std::string_view> gatewayUnavailable() const;

  // Counts each tool call handled from now on, and times its device call,
  // into `metrics` (none: counts nothing), which must outlive the manager.
  // Call before serving.
  void countCallsInto(ToolMetrics* metrics) { metrics_ = metrics; }

 private:
  Manager(Error reason, zlog::Logger logger, ToolAuditOptions audit);
  boost::asio::awaitable<Error> shutdown(const Context& ctx, apisdk::common::ShutdownRequest::Action action) const;
  struct HandledCall {
    mcp::ToolReply reply;
    std::optional<Operation> operation{};  // the one the client's spelling names, if any
    bool refused = false;                  // by a policy, before any device call
    // How the confirmation the call needed ended; "not asked (allowed)" for a
    // client that cannot ask, let through by the setting.
    std::string_view confirmation{};
    std::optional<mcp::ConfirmationOutcome> unconfirmed{};  // why no device call was made
  };
  boost::asio::awaitable<HandledCall> handle(const Context& ctx, const mcp::ToolCall& call,
                                             const OperationPolicy& policy,
                                             const ConfirmationPolicy& confirmation) const;
  // The confirmation of `op` before its device call: how it ended, as
  // audited, and the call's refusal unless it may go on.
  struct Confirmed {
    std::string_view audited;
    std::optional<HandledCall> refusal{};
  };
  boost::asio::awaitable<Confirmed> confirm(const Context& ctx, const mcp::ToolCall& call, Operation op,
                                            const ConfirmationPolicy& confirmation) const;
  boost::asio::awaitable<mcp::ToolReply> auditedPowerKitHandler(const Context& ctx, const mcp::ToolCall& call,
                                                                OperationPolicy policy,
                                                                ConfirmationPolicy confirmation);
  void count(const HandledCall& handled) const;

  std::unique_ptr<apisdk::APIGateway> gw;
  zlog::Logger lg;     // the operations write no records; tool calls write their audit record
  Error unavailable_;  // why there is no gateway
  ToolAudit audit_;    // after lg: built from it
  ToolMetrics* metrics_ = nullptr;
};

// Opens the gateway (waiting until it is ready or `ctx` ends) and returns a
// manager over it, or the gateway's error.
Result<std::unique_ptr<Manager>> NewManager(const Context& ctx, zlog::Logger logger,
                                            const apisdk::GatewayOptions& options = {}, ToolAuditOptions audit = {});

}  // namespace orvik::kit
