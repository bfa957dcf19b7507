/*
 * Turns handled tool calls into log records. ToolAudit::record sends a call that names an
 * operation straight to auditToolCall and asks the coalescer about the others. auditToolCall
 * builds its record at once but leaves the writing to mcp::deferUntilAnswered; ended counts take
 * the same deferred path, while those left at destruction are written directly.
 */
#include "kit/tool_audit.hpp"

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "kit/power_tool.hpp"
#include "mcp/protocol/request_context.hpp"

namespace orvik::kit {
namespace {

constexpr std::size_t kToolBytes = 64;
// Of a spelling: enough to tell what was sent, while a record that any client
// can cause stays short.
constexpr std::size_t kRequestedBytes = 32;

// The front of `text`, at most `limit` bytes, never ending inside a UTF-8
// sequence.
std::string_view clipped(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = 0;
  while (end < limit) {
    // Taking at least one byte per round keeps the loop moving even for a length of 0. With limit
    // 32 and 31 ASCII bytes before a three-byte character, 31 + 3 exceeds 32, so 31 bytes are
    // returned.
    const std::size_t n = std::max<std::size_t>(1, utf8::sequenceLength(text.substr(end)));
    if (end + n > limit) break;
    end += n;
  }
  return text.substr(0, end);
}

// Requests without an origin all yield the empty address and so share one window in the coalescer.
std::string clientOf(const Context& ctx) {
  const auto origin = ctx.value<mcp::RequestOrigin>();
  return origin ? origin->clientAddress : std::string();
}

void writeCoalesced(zlog::Logger& lg, std::string_view tool, const std::vector<PerClientCoalescer::Summary>& owed) {
  for (const auto& s : owed) {
    // Cut to whole milliseconds before the conversion: a span of 1.2345 s is written as 1.234.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(s.span).count();
    lg.info()
        .keep()
        .str("tool", tool)
        .str("client", s.client)
        .str("outcome", "failed")
        .err(unSupportOperation)
        .uint64("count", s.count)
        .dbl("seconds", static_cast<double>(ms) / 1000.0)
        .msg("tool calls coalesced");
  }
}

}  // namespace

void auditToolCall(zlog::Logger lg, const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
                   const mcp::ToolReply& reply, bool refused, std::string_view confirmation) {
  auto record = lg.info();
  if (!record.enabled()) return;
  record.keep().str("tool", clipped(call.name, kToolBytes));
  if (operation) record.str("operation", operationName(*operation));
  const auto* requested = call.arguments.if_contains("operation");
  if (requested != nullptr && requested->is_string()) {
    const std::string_view text(requested->get_string().data(), requested->get_string().size());
    // An exact "led-on" would only repeat the operation's name, so it is left out; a different
    // spelling, or one that names no operation, is recorded.
    if (!operation || text != operationName(*operation)) record.str("requested", clipped(text, kRequestedBytes));
  }
  if (const auto origin = ctx.value<mcp::RequestOrigin>()) {
    record.str("client", origin->clientAddress).str("transport", origin->transport).str("session", origin->sessionId);
  }
  const bool failed = reply.error || !reply.result || reply.result->isError;
  if (!confirmation.empty()) record.str("confirmation", confirmation);
  // The order matters: a refusal also has its error flag set, and a reply without a result counts
  // as failed, so both special outcomes are tested before "failed".
  const char* outcome = refused ? "refused" : reply.inputRequired ? "awaiting input" : failed ? "failed" : "success";
  record.str("outcome", outcome).err(reply.error);
  // Written once the answer is on its way: the record does not delay it.
  auto finished = std::make_shared<zlog::Event>(std::move(record));
  mcp::deferUntilAnswered(ctx, [lg, finished] { finished->msg("tool call"); });
}

ToolAudit::ToolAudit(zlog::Logger lg, std::string tool, ToolAuditOptions options)
    : lg_(std::move(lg)), tool_(std::move(tool)), coalescer_(std::move(options)) {}

ToolAudit::~ToolAudit() { writeCoalesced(lg_, tool_, coalescer_.drain()); }

void ToolAudit::record(const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
                       const mcp::ToolReply& reply, bool refused, std::string_view confirmation) {
  bool inFull = true;
  std::vector<PerClientCoalescer::Summary> owed;
  if (operation) {
    // A call that names an operation is never counted, but it still brings out the counts whose
    // window has ended.
    owed = coalescer_.owed();
  } else {
    auto decision = coalescer_.note(clientOf(ctx));
    inFull = decision.inFull;
    owed = std::move(decision.owed);
  }
  if (!owed.empty()) {
    // Before this call's own record, and like it after the answer.
    mcp::deferUntilAnswered(
        ctx, [lg = lg_, tool = tool_, owed = std::move(owed)]() mutable { writeCoalesced(lg, tool, owed); });
  }
  if (inFull) auditToolCall(lg_, ctx, call, operation, reply, refused, confirmation);
}

}  // namespace orvik::kit
