// What the protocol server gives for one message: nothing (a notification),
// an error, a result, or a tool call still to run. Transports act on the
// kind; the JSON of an error or result is final and is sent as it is.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "mcp/model/tool.hpp"

namespace orvik::mcp {

struct NoAnswer {};

struct ErrorAnswer {
  int code = 0;
  std::string message;
  bool methodNotServed = false;  // -32601: the method is not served here
  std::string json;              // the whole error response
};

struct ResultAnswer {
  std::string json;          // the whole response
  bool initialized = false;  // the result of an initialize: the handshake succeeded
};

// A tool call read and looked up, ready to run: all it needs of its message,
// which is no longer held.
struct PendingToolCall {
  boost::json::value id;  // released without recursion
  ToolHandler handler;
  ToolCall call;
  // When its message arrived, for its operation's duration; set only while
  // operations are counted.
  std::chrono::steady_clock::time_point received{};

  PendingToolCall() = default;
  PendingToolCall(PendingToolCall&&) noexcept = default;
  PendingToolCall& operator=(PendingToolCall&&) noexcept = default;
  ~PendingToolCall();
};

// What is sent back for a message.
using Response = std::variant<NoAnswer, ErrorAnswer, ResultAnswer>;
// What a message got at once: a response, or the tool call to run for it.
using Answer = std::variant<NoAnswer, ErrorAnswer, ResultAnswer, PendingToolCall>;

// The JSON of a response; nullopt for a notification's.
std::optional<std::string> responseJson(Response&& response);

}  // namespace orvik::mcp
