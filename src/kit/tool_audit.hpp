// The audit trail of tool calls: one info record per call, so that after the
// appliance went dark the log says who switched it off.
#pragma once

#include <optional>

#include "base/context.hpp"
#include "kit/operation_policy.hpp"
#include "mcp/model/tool.hpp"
#include "zlog/logger.hpp"

namespace orvik::kit {

// Writes "tool call" with the tool, `operation` (the operation the client's
// spelling names; left out when it names none), the spelling as the client
// wrote it under "requested" when it is not that name (at most 32 bytes),
// where the request came from (client address, transport, session, from
// ctx.value<mcp::RequestOrigin>()) and its outcome: "success", "refused" when
// the operation policy did not allow the operation (no device call was made),
// or "failed" with the error. Nothing else of the request is seen here, so no
// credential can reach the record. The record is written once the call's
// answer is on its way (mcp::deferUntilAnswered).
void auditToolCall(zlog::Logger lg, const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
                   const mcp::ToolReply& reply, bool refused = false);

}  // namespace orvik::kit
