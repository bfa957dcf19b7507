// Reading the params of each served method by the message reading rules. A
// failure carries the description that goes into "unparseable %s request: %s".
#pragma once

#include <string>

#include "base/error.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/tool.hpp"

namespace orvik::mcp {

// `params` is null when the message has no "params" member (or it is null).

// Checks protocolVersion, capabilities and clientInfo; of their values only
// the requested revision is kept, in `protocolVersion` when given.
Error readInitializeParams(const JsonNode* params, std::string* protocolVersion = nullptr);
Error readPingParams(const JsonNode* params);
// The "cursor" of a tools listing; empty when absent.
Result<std::string> readListCursor(const JsonNode* params);
Result<ToolCall> readToolCall(const JsonNode* params);

}  // namespace orvik::mcp
