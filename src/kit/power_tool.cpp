/*
 * Builds what a client sees of the power tool: its definition with the hints, and the replies to
 * its calls. The policy shapes the definition and the refusal text alike through allowedNames(),
 * so both name the same operations in the same order. The replies all go through textReply.
 */
#include "kit/power_tool.hpp"

namespace orvik::kit {

const Error unSupportOperation("unsupport operation");

mcp::ToolDefinition powerToolDefinition(const OperationPolicy& policy) {
  using namespace mcp;
  return ToolDefinition(kPowerToolName, withDescription("orvik power operation Orvik电源相关操作"),
                        withString("operation", required(), enumOf(policy.allowedNames()),
                                   description("operation to execute on device要在设备上执行的操作")),
                        withTitle(kPowerToolTitle), withAnnotations(powerToolHints(policy)));
}

mcp::ToolHints powerToolHints(const OperationPolicy& policy) {
  mcp::ToolHints hints;
  hints.openWorldHint = false;
  // The most severe allowed operation decides: reboot together with led-on is destructive, led-on
  // alone is an idempotent write. A policy that allows only the query, or nothing at all, ends up
  // read-only.
  if (policy.allows(Operation::PowerOff) || policy.allows(Operation::Reboot)) {
    hints.readOnlyHint = false;
    hints.destructiveHint = true;
    hints.idempotentHint = false;
  } else if (policy.allows(Operation::LedOff) || policy.allows(Operation::LedOn)) {
    hints.readOnlyHint = false;
    hints.destructiveHint = false;
    hints.idempotentHint = true;
  } else {
    hints.readOnlyHint = true;
    hints.destructiveHint = false;
    hints.idempotentHint = true;
  }
  return hints;
}

mcp::ToolReply textReply(std::string text, bool isError, Error error) {
  mcp::ToolResult result;
  result.content.push_back(mcp::TextItem{.text = std::move(text)});
  result.isError = isError;
  return {std::move(result), std::move(error)};
}

mcp::ToolReply checkMCPErr(const Error& err) {
  if (!err) return textReply(kSuccessText);
  // The error goes into the reply as well as into the text, so the audit record can carry it.
  return textReply(std::string(kFailureText) + ":" + err.message(), true, err);
}

mcp::ToolReply refusedReply(Operation op, const OperationPolicy& policy) {
  std::string permitted;
  for (const auto& name : policy.allowedNames()) {
    if (!permitted.empty()) permitted += ", ";
    permitted += name;
  }
  // Refusing power-off where reboot and led-off are allowed ends in "power-off is not permitted on
  // this appliance (permitted: reboot, led-off)".
  std::string text = std::string(kFailureText) + ":" + std::string(operationName(op)) +
                     " is not permitted on this appliance (permitted: " + (permitted.empty() ? "none" : permitted) +
                     ")";
  return textReply(std::move(text), true);
}

}  // namespace orvik::kit
