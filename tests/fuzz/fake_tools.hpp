// What the fuzz entry points need of the protocol server's coroutines: tools
// whose handlers answer at once, and dispatch run to its end on the calling
// thread. Every coroutine of the fuzz targets lives in fake_tools.cpp, which
// is built without UBSan: clang 14 cannot compile coroutines under UBSan,
// while the entry points are built with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "mcp/protocol/protocol_server.hpp"

namespace orvik::fuzz {

// "echo" (a required string "text"): answers with its arguments written as
// JSON, as an error result when they hold "isError"; fails when they hold
// "fail" and throws when they hold "throw".
// "orvik_power" (a required string "operation" of an enum): answers with the
// operation, or an error result when there is none.
std::vector<mcp::ToolEntry> fakeTools();

// ProtocolServer::dispatch, run to its end here.
std::optional<std::string> dispatchNow(mcp::ProtocolServer& server, const Context& ctx, std::string_view message);

// ProtocolServer::runToolCall, run to its end here: the response's JSON.
std::optional<std::string> runToolCallNow(mcp::ProtocolServer& server, const Context& ctx,
                                          mcp::PendingToolCall& pending);

// The JSON an answer given at once responds with; nullopt for a notification
// and for a tool call still to run.
std::optional<std::string> inlineJson(const mcp::Answer& answer);

}  // namespace orvik::fuzz
