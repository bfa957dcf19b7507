/*
 * Turns the params of each served method, and a request's id, into typed values. The params
 * readers wrap the node in an ObjectReader under the caller's rules and then take members one by
 * one, returning at the first error, so the order of the reads decides which fault is reported
 * when there are several. Ids are checked directly on the node, without a choice of rules.
 */
#include "mcp/model/method_params.hpp"

#include <charconv>

namespace orvik::mcp {

namespace {

constexpr const char* kParams = "params";

// "_meta": an object whose "progressToken" may be any value.
Error readMeta(const ObjectReader& params, std::optional<boost::json::value>& progressToken) {
  // Cleared first, so that a missing "_meta" leaves no earlier token behind.
  progressToken.reset();
  std::optional<ObjectReader> meta;
  if (auto e = params.readObject("_meta", meta)) return e;
  if (!meta) return {};
  return meta->readAny("progressToken", progressToken);
}

// A retry's members, taken only when of the right type: a call that carries
// something else under these names is read as it always was.
void readRetryMembers(const ObjectReader& params, ToolCall& call) {
  // The first test is for the lookup itself, the second for the pointer it yields.
  if (auto responses = params.find("inputResponses", JsonKind::object); responses && *responses) {
    // Converted by the strict rules whatever rules the message is read by. A failed conversion
    // leaves inputResponses unset and does not fail the call.
    if (auto generic = toGeneric(**responses, MessageRules::strict); generic && generic->is_object()) {
      call.inputResponses = std::move(generic->as_object());
    }
  }
  if (auto state = params.find("requestState", JsonKind::string); state && *state) call.requestState = (*state)->text;
}

}  // namespace

Error readInitializeParams(const JsonNode* node, std::string* protocolVersion, MessageRules rules) {
  auto params = ObjectReader::of(node, kParams, rules);
  if (!params) return params.error();
  std::string text;
  if (auto e = params->readString("protocolVersion", text)) return e;
  // Copied out now because text is reused below for the client's name and version. It is therefore
  // set even when a later member fails.
  if (protocolVersion) *protocolVersion = text;

  std::optional<ObjectReader> capabilities;
  if (auto e = params->readObject("capabilities", capabilities)) return e;
  if (capabilities) {
    boost::json::object experimental;
    if (auto e = capabilities->readMap("experimental", experimental)) return e;
    releaseDeep(experimental);  // only whether it reads counts
    std::optional<ObjectReader> roots;
    if (auto e = capabilities->readObject("roots", roots)) return e;
    bool listChanged = false;
    if (roots) {
      if (auto e = roots->readBoolean("listChanged", listChanged)) return e;
    }
    std::optional<ObjectReader> sampling;
    if (auto e = capabilities->readObject("sampling", sampling)) return e;
  }

  std::optional<ObjectReader> clientInfo;
  if (auto e = params->readObject("clientInfo", clientInfo)) return e;
  if (clientInfo) {
    if (auto e = clientInfo->readString("name", text)) return e;
    if (auto e = clientInfo->readString("version", text)) return e;
  }
  return {};
}

Error readPingParams(const JsonNode* node, MessageRules rules) {
  auto params = ObjectReader::of(node, kParams, rules);
  if (!params) return params.error();
  // Read only so that a malformed "_meta" fails the ping; the token itself is dropped.
  std::optional<boost::json::value> progressToken;
  return readMeta(*params, progressToken);
}

Result<std::string> readListCursor(const JsonNode* node, MessageRules rules) {
  auto params = ObjectReader::of(node, kParams, rules);
  if (!params) return params.error();
  std::string cursor;
  if (auto e = params->readString("cursor", cursor)) return e;
  return cursor;
}

Result<ToolCall> readToolCall(const JsonNode* node, MessageRules rules) {
  auto params = ObjectReader::of(node, kParams, rules);
  if (!params) return params.error();
  ToolCall call;
  // Errors in the name, arguments or "_meta" fail the call, in that order; the retry members read
  // last cannot.
  if (auto e = params->readString("name", call.name)) return e;
  if (auto e = params->readMap("arguments", call.arguments)) return e;
  if (auto e = readMeta(*params, call.meta)) return e;
  readRetryMembers(*params, call);
  return call;
}

std::string requestIdRule() {
  // Built from the same constant that readRequestId compares with, so the message and the check
  // stay in step.
  const std::string max = std::to_string(kMaxExactInteger);
  return "id must be a string or an integer from -" + max + " to " + max;
}

Result<boost::json::value> readRequestId(const JsonNode& id) {
  if (id.kind == JsonKind::string) return boost::json::value(boost::json::string_view(id.text.data(), id.text.size()));
  if (id.kind != JsonKind::number) return Error(requestIdRule());
  // The reader keeps a number as written: an integer is digits alone.
  const std::string& text = id.text;
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops at the first character that is no digit, so 1.5 and 1e3 leave end short of
  // the text and fail. 9007199254740992 parses but is over the bound, and a number too large for
  // int64 sets ec.
  if (ec != std::errc() || end != text.data() + text.size() || n > kMaxExactInteger || n < -kMaxExactInteger) {
    return Error(requestIdRule());
  }
  return boost::json::value(n);
}

}  // namespace orvik::mcp
