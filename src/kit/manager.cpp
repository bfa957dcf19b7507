#include "kit/manager.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "kit/power_tool.hpp"
#include "kit/unicode_lower.hpp"

namespace orvik::kit {

namespace common = apisdk::common;

Manager::Manager(std::unique_ptr<apisdk::APIGateway> gateway, zlog::Logger logger)
    : gw(std::move(gateway)), lg(std::move(logger)) {}

Manager::Manager(Error reason, zlog::Logger logger) : lg(std::move(logger)), unavailable_(std::move(reason)) {}

std::unique_ptr<Manager> Manager::withoutGateway(Error reason, zlog::Logger logger) {
  return std::unique_ptr<Manager>(new Manager(std::move(reason), std::move(logger)));
}

Result<std::unique_ptr<Manager>> NewManager(const Context& ctx, zlog::Logger logger,
                                            const apisdk::GatewayOptions& options) {
  auto gateway = apisdk::NewAPIGateway(ctx, options);
  if (!gateway) return gateway.error();
  return std::make_unique<Manager>(std::move(*gateway), std::move(logger));
}

mcp::ToolEntry Manager::PowerKit() {
  return {powerToolDefinition(),
          [this](const Context& ctx, const mcp::ToolCall& call) { return powerKitHandler(ctx, call); }};
}

namespace {

enum class Operation { PowerOff, Reboot, QueryLedStatus, LedOff, LedOn };

std::optional<Operation> parseOperation(std::string_view lowered) {
  static constexpr std::pair<std::string_view, Operation> kOperations[] = {
      {"power-off", Operation::PowerOff},
      {"reboot", Operation::Reboot},
      {"query-led-status", Operation::QueryLedStatus},
      {"led-off", Operation::LedOff},
      {"led-on", Operation::LedOn}};
  for (const auto& [name, op] : kOperations) {
    if (name == lowered) return op;
  }
  return std::nullopt;
}

}  // namespace

mcp::ToolReply Manager::powerKitHandler(const Context& ctx, const mcp::ToolCall& call) const {
  const auto* value = call.arguments.if_contains("operation");
  if (value == nullptr || !value->is_string()) return textReply(kFailureText, false, unSupportOperation);
  // A value that names none of the operations does nothing, so it must not
  // read as a success.
  const auto op = parseOperation(toLowerSimple(value->get_string()));
  if (!op) return textReply(kFailureText, false, unSupportOperation);
  if (!gw) return textReply(kFailureText, false, Error("device API unavailable: " + unavailable_.message()));

  switch (*op) {
    case Operation::PowerOff:
      return checkMCPErr(powerOff(ctx));
    case Operation::Reboot:
      return checkMCPErr(reboot(ctx));
    case Operation::LedOff:
      return checkMCPErr(setLedStatus(ctx, false));
    case Operation::LedOn:
      return checkMCPErr(setLedStatus(ctx, true));
    case Operation::QueryLedStatus:
      break;
  }
  auto on = queryLedStatus(ctx);
  if (!on) return checkMCPErr(on.error());
  return textReply(std::string("led staus:") + (*on ? "on" : "off"));
}

Error Manager::shutdown(const Context& ctx, common::ShutdownRequest::Action action) const {
  common::ShutdownRequest request;
  request.set_action(action);
  auto reply = gw->Box.Shutdown(ctx, request);
  return reply ? Error() : reply.error();
}

Error Manager::powerOff(const Context& ctx) const { return shutdown(ctx, common::ShutdownRequest::Poweroff); }

Error Manager::reboot(const Context& ctx) const { return shutdown(ctx, common::ShutdownRequest::Reboot); }

Error Manager::setLedStatus(const Context& ctx, bool on) const {
  common::ChangePowerLedRequest request;
  request.set_power_led(on);
  auto reply = gw->Box.ChangePowerLed(ctx, request);
  return reply ? Error() : reply.error();
}

Result<bool> Manager::queryLedStatus(const Context& ctx) const {
  auto info = gw->Box.QueryInfo(ctx, apisdk::Empty());
  if (!info) return info.error();
  return info->power_led();
}

Error Manager::CleanUp() {
  if (!gw) return {};
  return gw->Close();
}

}  // namespace orvik::kit
