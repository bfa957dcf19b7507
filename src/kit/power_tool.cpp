#include "kit/power_tool.hpp"

namespace orvik::kit {

const Error unSupportOperation("unsupport operation");

mcp::ToolDefinition powerToolDefinition() {
  using namespace mcp;
  return ToolDefinition(
      kPowerToolName, withDescription("orvik power operation Orvik电源相关操作"),
      withString("operation", required(), enumOf({"power-off", "reboot", "query-led-status", "led-off", "led-on"}),
                 description("operation to execute on device要在设备上执行的操作")));
}

mcp::ToolReply textReply(std::string text, bool isError, Error error) {
  mcp::ToolResult result;
  result.content.push_back(mcp::TextItem{.text = std::move(text)});
  result.isError = isError;
  return {std::move(result), std::move(error)};
}

mcp::ToolReply checkMCPErr(const Error& err) {
  if (!err) return textReply(kSuccessText);
  return textReply(std::string(kFailureText) + ":" + err.message(), true, err);
}

}  // namespace orvik::kit
