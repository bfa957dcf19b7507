#include "kit/tool_audit.hpp"

#include <memory>
#include <string_view>

#include "base/utf8.hpp"
#include "mcp/protocol/request_context.hpp"

namespace orvik::kit {
namespace {

constexpr std::size_t kOperationBytes = 64;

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

void auditToolCall(zlog::Logger lg, const Context& ctx, const mcp::ToolCall& call, const mcp::ToolReply& reply,
                   bool refused) {
  auto record = lg.info();
  if (!record.enabled()) return;
  record.str("tool", clipped(call.name, kOperationBytes));
  const auto* operation = call.arguments.if_contains("operation");
  if (operation != nullptr && operation->is_string()) {
    const auto& text = operation->get_string();
    record.str("operation", clipped(std::string_view(text.data(), text.size()), kOperationBytes));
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
