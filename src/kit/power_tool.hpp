// The "orvik_power" tool: its definition, result texts and the mapping of a
// device operation's outcome to the handler's reply.
#pragma once

#include <string>

#include "base/error.hpp"
#include "kit/operation_policy.hpp"
#include "mcp/model/tool.hpp"

namespace orvik::kit {

inline constexpr const char* kPowerToolName = "orvik_power";
inline constexpr const char* kPowerToolTitle = "Orvik power control";
inline constexpr const char* kSuccessText = "operation success 操作成功";
inline constexpr const char* kFailureText = "operation failed 操作失败";

// The reply to an operation that is missing, not a string, or none of the five.
extern const Error unSupportOperation;

// The tool as `policy` lets it act: the schema's enum lists the allowed
// operations alone. Its original document form is otherwise fixed; the title
// and the hints a host acts on (powerToolHints) are written only where a
// revision defines them.
mcp::ToolDefinition powerToolDefinition(const OperationPolicy& policy = {});

// What the tool may do to its environment under `policy`, for hosts that ask
// before a call: power operations destroy the appliance's running state;
// switching the LED changes a state that the next switch restores (repeating
// it changes nothing more); reading the LED changes nothing. The tool's world
// is the one appliance it runs on, never an open one.
mcp::ToolHints powerToolHints(const OperationPolicy& policy);

// A reply with one text item.
mcp::ToolReply textReply(std::string text, bool isError = false, Error error = {});

// The reply for a device operation's outcome: the success text, or the failure
// text with the error's text (error flag set) together with the error itself.
mcp::ToolReply checkMCPErr(const Error& err);

// The failure form (error flag set, no error) for an operation that `policy`
// does not allow: it says so and names those allowed.
mcp::ToolReply refusedReply(Operation op, const OperationPolicy& policy);

}  // namespace orvik::kit
