// Reading the params of each served method by the message reading rules, and
// a request's id by the strict ones. A params failure carries the description
// that goes into "unparseable %s request: %s".
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/tool.hpp"

namespace orvik::mcp {

// `params` is null when the message has no "params" member (or it is null).

// Checks protocolVersion, capabilities and clientInfo; of their values only
// the requested revision is kept, in `protocolVersion` when given.
Error readInitializeParams(const JsonNode* params, std::string* protocolVersion = nullptr,
                           MessageRules rules = MessageRules::lenient);
Error readPingParams(const JsonNode* params, MessageRules rules = MessageRules::lenient);
// The "cursor" of a tools listing; empty when absent.
Result<std::string> readListCursor(const JsonNode* params, MessageRules rules = MessageRules::lenient);
Result<ToolCall> readToolCall(const JsonNode* params, MessageRules rules = MessageRules::lenient);

// 2^53 - 1: the integers beyond it have no exact double, so a peer reading
// numbers as doubles would answer another id.
inline constexpr std::int64_t kMaxExactInteger = 9007199254740991;

// A request's id by the strict rules: a string, or an integer as written
// (no fraction, no exponent) of at most kMaxExactInteger in magnitude, which
// comes back as an int64 and so is written back digit for digit. Every other
// value fails, JSON null included.
Result<boost::json::value> readRequestId(const JsonNode& id);
// "id must be a string or an integer from -9007199254740991 to 9007199254740991".
std::string requestIdRule();

}  // namespace orvik::mcp
