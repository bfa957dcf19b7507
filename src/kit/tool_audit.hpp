// The audit trail of tool calls: one info record per call that reaches the
// operation policy, so that after the appliance went dark the log says who
// switched it off; calls that name no operation are coalesced per client.
// Every record here is must-keep (zlog::Event::keep): a logger whose queue is
// full takes it into its reserve instead of dropping it.
#pragma once

#include <optional>
#include <string>

#include "base/context.hpp"
#include "kit/operation_policy.hpp"
#include "kit/per_client_coalescer.hpp"
#include "mcp/model/tool.hpp"
#include "zlog/logger.hpp"

namespace orvik::kit {

// Writes "tool call" with the tool, `operation` (the operation the client's
// spelling names; left out when it names none), the spelling as the client
// wrote it under "requested" when it is not that name (at most 32 bytes),
// where the request came from (client address, transport, session, from
// ctx.value<mcp::RequestOrigin>()) and its outcome: "success", "refused" when
// the operation policy did not allow the operation (no device call was made),
// or "failed" with the error. A call of an operation that needs a person's
// confirmation also says how that ended, under "confirmation" ("confirmed",
// "declined", "cancelled", "timed out", "unconfirmable", "replay refused",
// "invalid", "busy", "input required", or "not asked (allowed)"); one not
// confirmed is "refused" (no device call was made), and one answered with
// input requests is "awaiting input". Nothing else of the request is seen here, so no
// credential can reach the record. The record is written once the call's
// answer is on its way (mcp::deferUntilAnswered).
void auditToolCall(zlog::Logger lg, const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
                   const mcp::ToolReply& reply, bool refused = false, std::string_view confirmation = {});

using ToolAuditOptions = CoalescingOptions;

// The audit trail of one tool. Every call that names an operation gets its
// own record (auditToolCall): each device call, each refusal by the policy.
// Calls that name none (no operation, not a string, an unknown name) never
// reach the policy or the device, and any client can send them without end:
// per client address, the first is written in full and those that follow
// within the window are counted; once the window has ended, a record
// "tool calls coalesced" gives their number ("count") and the seconds between
// the first and the last of them ("seconds"), with the address (or
// "others", for addresses beyond the table's bound). A count is written with
// the next tool call from any client after its window, or at destruction.
// Safe to use from any thread.
class ToolAudit {
 public:
  ToolAudit(zlog::Logger lg, std::string tool, ToolAuditOptions options = {});
  // Writes the counts still held.
  ~ToolAudit();
  ToolAudit(const ToolAudit&) = delete;
  ToolAudit& operator=(const ToolAudit&) = delete;

  // Audits one call of the tool; as auditToolCall, coalesced as above when
  // `operation` is empty. Counts whose window has ended are written first.
  void record(const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
              const mcp::ToolReply& reply, bool refused = false, std::string_view confirmation = {});

 private:
  zlog::Logger lg_;
  const std::string tool_;
  PerClientCoalescer coalescer_;
};

}  // namespace orvik::kit
