#include "kit/tool_audit.hpp"

#include <memory>
#include <string_view>

#include "base/utf8.hpp"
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
    const std::size_t n = std::max<std::size_t>(1, utf8::sequenceLength(text.substr(end)));
    if (end + n > limit) break;
    end += n;
  }
  return text.substr(0, end);
}

}  // namespace

void auditToolCall(zlog::Logger lg, const Context& ctx, const mcp::ToolCall& call, std::optional<Operation> operation,
                   const mcp::ToolReply& reply, bool refused) {
  auto record = lg.info();
  if (!record.enabled()) return;
  record.str("tool", clipped(call.name, kToolBytes));
  if (operation) record.str("operation", operationName(*operation));
  const auto* requested = call.arguments.if_contains("operation");
  if (requested != nullptr && requested->is_string()) {
    const std::string_view text(requested->get_string().data(), requested->get_string().size());
    if (!operation || text != operationName(*operation)) record.str("requested", clipped(text, kRequestedBytes));
  }
  if (const auto origin = ctx.value<mcp::RequestOrigin>()) {
    record.str("client", origin->clientAddress).str("transport", origin->transport).str("session", origin->sessionId);
  }
  const bool failed = reply.error || !reply.result || reply.result->isError;
  record.str("outcome", refused ? "refused" : failed ? "failed" : "success").err(reply.error);
  // Written once the answer is on its way: the record does not delay it.
  auto finished = std::make_shared<zlog::Event>(std::move(record));
  mcp::deferUntilAnswered(ctx, [lg, finished] { finished->msg("tool call"); });
}

}  // namespace orvik::kit
