// The "orvik_power" tool: its definition, result texts and the mapping of a
// device operation's outcome to the handler's reply.
#pragma once

#include <string>

#include "base/error.hpp"
#include "mcp/model/tool.hpp"

namespace orvik::kit {

inline constexpr const char* kPowerToolName = "orvik_power";
inline constexpr const char* kSuccessText = "operation success 操作成功";
inline constexpr const char* kFailureText = "operation failed 操作失败";

// The reply to an operation that is missing, not a string, or none of the five.
extern const Error unSupportOperation;

mcp::ToolDefinition powerToolDefinition();

// A reply with one text item.
mcp::ToolReply textReply(std::string text, bool isError = false, Error error = {});

// The reply for a device operation's outcome: the success text, or the failure
// text with the error's text (error flag set) together with the error itself.
mcp::ToolReply checkMCPErr(const Error& err);

}  // namespace orvik::kit
