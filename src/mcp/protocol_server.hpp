// The MCP protocol server: JSON-RPC dispatch of initialize, ping, tools/list
// and tools/call over a table of registered tools, and the session table that
// notifications go to.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/json/object.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "mcp/json_reader.hpp"
#include "mcp/session.hpp"
#include "mcp/tool.hpp"

namespace orvik::mcp {

class ProtocolServer {
 public:
  ProtocolServer(std::string name, std::string version);
  ProtocolServer(const ProtocolServer&) = delete;
  ProtocolServer& operator=(const ProtocolServer&) = delete;
  ~ProtocolServer();

  // Adds the tools (a later entry replaces an earlier one of the same name),
  // makes the tools capability present and notifies initialized sessions.
  void registerTools(std::vector<ToolEntry> entries);

  // Answers one JSON-RPC message: the compact JSON response, or nothing for a
  // notification. Never fails; every fault is an error response. `ctx` is the
  // request's lifetime and carries its origin as ctx.value<RequestOrigin>(). A
  // tool call awaits its tool.
  boost::asio::awaitable<std::optional<std::string>> dispatch(const Context& ctx, std::string_view message);

  // A tool call read and looked up, ready to run: all it needs of its
  // message, which is no longer held.
  struct PendingToolCall {
    boost::json::value id;  // released without recursion
    ToolHandler handler;
    ToolCall call;

    PendingToolCall() = default;
    PendingToolCall(PendingToolCall&&) noexcept = default;
    PendingToolCall& operator=(PendingToolCall&&) noexcept = default;
    ~PendingToolCall();
  };

  // The answer to a message, given at once, or the tool call to run for it.
  // Nothing but a tool call that reaches its tool has to wait for anything.
  struct InlineAnswer {
    bool deferred = false;        // `toolCall` is set
    bool methodNotFound = false;  // `response` is -32601: the method is not served here
    std::optional<std::string> response;
    std::optional<PendingToolCall> toolCall;
  };
  // For a message already parsed (parseFirstJsonValue); the tree is consumed
  // and freed before this returns.
  InlineAnswer dispatchParsed(const Context& ctx, JsonNode message);
  InlineAnswer dispatchInline(const Context& ctx, std::string_view message);

  // Runs a tool call that dispatchParsed() deferred and answers it.
  boost::asio::awaitable<std::string> runToolCall(const Context& ctx, PendingToolCall& pending);

  // The session table. A transport opens a session for each stream it
  // serves, naming where its notifications go, and closes it when the stream
  // ends; an initialize request under the session's id marks it initialized.
  // Fails with "session %s is already registered" when the id is taken.
  Error openSession(const std::string& id, std::shared_ptr<NotificationSink> sink);
  void closeSession(const std::string& id);
  // False for a session that is not open.
  bool sessionInitialized(const std::string& id) const;

  // Offers a notification to every initialized session, never waiting.
  void notifyAllSessions(const std::string& method, boost::json::object params = {});

 private:
  // A message that did not parse is nullopt.
  InlineAnswer answer(const Context& ctx, std::optional<JsonNode> message);
  std::optional<std::string> guardedHandle(const Context& ctx, std::optional<JsonNode> message, InlineAnswer& outcome);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The compact JSON of a notification message:
// {"jsonrpc":"2.0","method":...,"params":{...sorted members}}.
Result<std::string> writeNotification(const Notification& n);

}  // namespace orvik::mcp
