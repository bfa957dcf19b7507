// The MCP protocol server: JSON-RPC dispatch of initialize, ping, tools/list
// and tools/call over a table of registered tools. Holds no sessions: the
// transports own theirs and pass server notifications on to them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/notification.hpp"
#include "mcp/model/tool.hpp"
#include "mcp/protocol/answer.hpp"
#include "mcp/protocol/operation_metrics.hpp"

namespace orvik::mcp {

class ProtocolServer {
 public:
  ProtocolServer(std::string name, std::string version);
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;
  ~ProtocolServer();

  // Adds the tools (a later entry replaces an earlier one of the same name),
  // makes the tools capability present and announces the change to the
  // notification listeners.
  void registerTools(std::vector<ToolEntry> entries);

  // Counts each operation answered from now on into `metrics` (none: counts
  // nothing), which must outlive the server. Call before serving.
  void countOperations(OperationMetrics* metrics);

  // Answers one message already parsed (parseFirstJsonValue); the tree is
  // consumed and freed before this returns. Never fails: every fault is an
  // ErrorAnswer. `ctx` is the request's lifetime and carries its origin
  // (RequestOrigin) and, from the Streamable HTTP endpoint, its revision
  // (RequestRevision). Nothing but a tool call that reaches its tool has to
  // wait for anything: that comes back as a PendingToolCall.
  Answer answer(const Context& ctx, JsonNode message);
  // The same for a message's text; text that does not parse is answered.
  Answer answer(const Context& ctx, std::string_view message);

  // Runs a tool call that answer() gave back and answers it.
  boost::asio::awaitable<Response> runToolCall(const Context& ctx, PendingToolCall& pending);

  // answer() and runToolCall() in one: the compact JSON response, or nothing
  // for a notification.
  boost::asio::awaitable<std::optional<std::string>> dispatch(const Context& ctx, std::string_view message);

  // Server notifications go to every listener, which passes them on to the
  // initialized sessions it owns, never waiting. Add listeners before
  // serving; remove one before it goes away.
  using NotificationListener = std::function<void(const Notification&)>;
  std::uint64_t addNotificationListener(NotificationListener listener);
  void removeNotificationListener(std::uint64_t id);
  void notifyAllSessions(const std::string& method, boost::json::object params = {});

 private:
  // A message that did not parse is nullopt.
  Answer guardedAnswer(const Context& ctx, std::optional<JsonNode> message);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvik::mcp
