/*
 * Turns a POST's headers and parsed message into the facts the transport branches on, and builds
 * the HTTP replies it sends back. The message summary and the header readers are computed apart;
 * headerMismatch then holds one against the other for stateless requests. None of these functions
 * answers the client itself: they return a value, and the transport's post() decides which fault
 * or reply follows. No state is kept between calls, but header values are views into the request,
 * which has to outlive them.
 */
#include "mcp/transport/streamable/streamable_message.hpp"

#include <array>
#include <boost/beast/core/string.hpp>

#include "mcp/model/base64.hpp"
#include "mcp/model/json_writer.hpp"
#include "mcp/model/jsonrpc.hpp"
#include "mcp/model/method_params.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/transport/event_frame.hpp"

namespace orvik::mcp {
namespace {

namespace http = boost::beast::http;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A media range's parameters say q=0: the client refuses that form.
bool refused(std::string_view params) {
  // Walks the parameters up to the first q, which decides; others, such as level=1, are skipped.
  // params moves past the semicolon before the skip, so the loop makes progress on every turn.
  while (!params.empty()) {
    auto semi = params.find(';');
    auto param = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') continue;
    auto value = param.substr(2);
    // Nothing but zeros and dots counts as zero: "0" and "0.000" refuse the form, "0.5" does not
    // because of its 5.
    return value.find_first_not_of("0.") == std::string_view::npos;
  }
  return false;
}

// Visible ASCII, space and tab only.
bool plainHeaderValue(std::string_view v) {
  // Runs on the raw header value, before any base64 is decoded, so it does not limit which
  // characters a decoded name may hold.
  for (unsigned char c : v) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// An Mcp-Name value as the client meant it: "=?base64?...?=" decoded.
std::optional<std::string> decodeHeaderValue(std::string_view v) {
  constexpr std::string_view kPrefix = "=?base64?";
  constexpr std::string_view kSuffix = "?=";
  // The length test comes first so that the prefix and suffix cannot share a character.
  // "=?base64?=" has 10 characters, begins with the prefix and ends with the suffix, but needs at
  // least 11, so it is taken literally like any other plain value.
  if (v.size() < kPrefix.size() + kSuffix.size() || v.substr(0, kPrefix.size()) != kPrefix ||
      v.substr(v.size() - kSuffix.size()) != kSuffix) {
    return std::string(v);
  }
  // For "=?base64?Zm9v?=" (15 characters) this takes 15 - 9 - 2 = 4 characters from position 9,
  // "Zm9v", which decodes to "foo".
  auto decoded = decodeBase64(v.substr(kPrefix.size(), v.size() - kPrefix.size() - kSuffix.size()));
  // Empty means the wrapper was there but its content did not decode; headerMismatch reports that
  // apart from a name that differs.
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The methods for which headerMismatch demands an Mcp-Name header; for any other method that
// header is not looked at.
bool namesItsTarget(std::string_view method) {
  return method == "tools/call" || method == "resources/read" || method == "prompts/get";
}

// Whether a capabilities object lets the server ask through a form. Each lookup has two failure
// levels: an empty result means the lookup failed, a null pointer means the member is absent. A
// failed lookup counts as not declared, so nobody is asked on the strength of a malformed
// declaration.
bool declaresFormElicitation(const JsonNode* capabilities) {
  auto caps = ObjectReader::of(capabilities, {}, MessageRules::strict);
  if (!caps) return false;
  auto elicitation = caps->find("elicitation", JsonKind::object);
  if (!elicitation || !*elicitation) return false;
  auto modes = ObjectReader::of(*elicitation, {}, MessageRules::strict);
  if (!modes) return false;
  auto form = modes->find("form", JsonKind::object);
  auto url = modes->find("url", JsonKind::object);
  if (!form || !url) return false;
  // An elicitation object naming no mode means form: {} and {"form":{},"url":{}} give true, while
  // {"url":{}} alone gives false.
  return *form != nullptr || *url == nullptr;
}

}  // namespace

// The body runs before the members are destroyed, so id is still whole when releaseDeep gets it.
MessageSummary::~MessageSummary() { releaseDeep(id); }

// Fills the summary step by step and returns what it has at the first part that is absent or
// unreadable. It reports no error: the caller sees a field left at its default and picks the
// fault, or passes the message on to the protocol server. Params and _meta are read for requests
// alone, since notifications and responses return before them.
MessageSummary summarize(const JsonNode& message) {
  MessageSummary s;
  if (message.kind != JsonKind::object) return s;
  auto envelope = ObjectReader::of(&message, {}, MessageRules::strict);
  if (!envelope) return s;
  auto method = envelope->find("method", JsonKind::string);
  // Looked up without asking for a kind, because readRequestId judges the type further down; a
  // badly typed id must still make the message a request.
  auto id = envelope->member("id");
  if (!method || !id) return s;
  if (*method) s.method = (*method)->text;
  // Presence is enough here, whatever the kind of the value; either member marks an answer.
  const bool answers = [&] {
    auto result = envelope->find("result", std::nullopt);
    auto error = envelope->find("error", std::nullopt);
    return (result && *result) || (error && *error);
  }();
  if (*id == nullptr) {
    // Without an id, a result or error and no method still makes a response. All else is a
    // notification, even an object with no method at all.
    s.kind = !*method && answers ? MessageSummary::Kind::response : MessageSummary::Kind::notification;
    return s;
  }
  // A method outweighs a result: {"id":1,"method":"x","result":{}} goes on as a request. For a
  // response the summary's id stays unset; answerPrompt reads the id from the message itself.
  if (!*method && answers) {
    s.kind = MessageSummary::Kind::response;
    return s;
  }
  s.kind = MessageSummary::Kind::request;
  // An id it does not take stays null here; the protocol server answers it.
  if (auto requestId = readRequestId(**id)) s.id = std::move(*requestId);

  auto paramsNode = envelope->find("params", JsonKind::object);
  if (!paramsNode || !*paramsNode) return s;
  auto params = ObjectReader::of(*paramsNode, "params", MessageRules::strict);
  if (!params) return s;
  if (auto name = params->find("name", JsonKind::string); name && *name) s.toolName = (*name)->text;
  if (auto v = params->find("protocolVersion", JsonKind::string); v && *v) s.requestedRevision = (*v)->text;
  // initialize declares its capabilities directly in params; other requests do so in _meta, which
  // is read below.
  if (s.method == "initialize") {
    if (auto caps = params->find("capabilities", JsonKind::object); caps && *caps) {
      s.elicitationForm = declaresFormElicitation(*caps);
    }
  }
  auto metaNode = params->find("_meta", JsonKind::object);
  if (!metaNode || !*metaNode) return s;
  s.metaPresent = true;
  auto meta = ObjectReader::of(*metaNode, "params._meta", MessageRules::strict);
  if (!meta) return s;
  // A revision that is there but unreadable or not a string counts as present, with metaRevision
  // left at its default. Under a stateless header, a value of 5 is thus answered as a header
  // mismatch and not as a missing revision.
  if (auto v = meta->find(kMetaProtocolVersion, std::nullopt); !v || *v) {
    s.metaRevisionPresent = true;
    if (v && (*v)->kind == JsonKind::string) s.metaRevision = (*v)->text;
  }
  if (auto caps = meta->find(kMetaClientCapabilities, JsonKind::object); caps && *caps) {
    s.clientCapabilities = true;
    // For initialize the answer taken from params.capabilities stands; _meta must not overwrite
    // it.
    if (s.method != "initialize") s.elicitationForm = declaresFormElicitation(*caps);
  }
  return s;
}

AcceptedForms acceptedForms(const HttpRequest& req) {
  // Without an Accept header the client takes any form, as HTTP has it.
  if (req.count(http::field::accept) == 0) return {true, true};
  AcceptedForms forms;
  // Accept may be sent as several fields; they are read as one list, and each range can only add a
  // form.
  const auto [first, last] = req.equal_range(http::field::accept);
  for (auto field = first; field != last; ++field) {
    std::string_view list = field->value();
    while (!list.empty()) {
      auto comma = list.find(',');
      auto range = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      auto semi = range.find(';');
      auto type = trim(range.substr(0, semi));
      // A refused range adds nothing: "application/json, text/event-stream;q=0" leaves JSON as the
      // one form added.
      if (semi != std::string_view::npos && refused(range.substr(semi + 1))) continue;
      using boost::beast::iequals;
      if (iequals(type, "*/*")) forms = {true, true};
      if (iequals(type, "application/json") || iequals(type, "application/*")) forms.json = true;
      if (iequals(type, "text/event-stream") || iequals(type, "text/*")) forms.eventStream = true;
    }
  }
  return forms;
}

// Compares the type without its parameters and without regard to case, so "Application/JSON;
// charset=utf-8" passes.
bool isJsonContentType(std::string_view value) {
  return boost::beast::iequals(trim(value.substr(0, value.find(';'))), "application/json");
}

HeaderValue singleHeader(const HttpRequest& req, std::string_view name) {
  auto range = req.equal_range(name);
  HeaderValue h;
  for (auto it = range.first; it != range.second; ++it) {
    // A second field drops the first value, so no caller can act on one of two conflicting
    // headers. A caller that tests value alone sees a repeated header as a missing one; several
    // tells them apart.
    if (h.value) {
      h.several = true;
      h.value.reset();
      return h;
    }
    h.value = std::string_view(it->value());
  }
  return h;
}

// Returns the text of the first disagreement, or nothing when headers and body agree. post() calls
// it for stateless requests once _meta is known to carry a revision, and sends the text on as the
// fault's detail.
std::optional<std::string> headerMismatch(const HttpRequest& req, const MessageSummary& message) {
  const auto revision = singleHeader(req, kRevisionHeader);
  // No value means absent or repeated, hence the wording "exactly one"; the method and name checks
  // below rely on the same.
  if (!revision.value) return std::string("Header mismatch: exactly one MCP-Protocol-Version header is required");
  if (message.metaRevision != *revision.value) {
    return "Header mismatch: MCP-Protocol-Version header value '" + std::string(*revision.value) +
           "' does not match the body's " + std::string(kMetaProtocolVersion);
  }
  const auto method = singleHeader(req, kMethodHeader);
  if (!method.value) return std::string("Header mismatch: exactly one Mcp-Method header is required");
  if (*method.value != message.method) {
    return "Header mismatch: Mcp-Method header value '" + std::string(*method.value) + "' does not match body value '" +
           message.method + "'";
  }
  if (!namesItsTarget(message.method)) return std::nullopt;
  const auto name = singleHeader(req, kNameHeader);
  if (!name.value) return "Header mismatch: exactly one Mcp-Name header is required for " + message.method;
  // Must precede the decoding and the comparison, whose error text quotes the raw header value
  // back to the client.
  if (!plainHeaderValue(*name.value)) return std::string("Header mismatch: Mcp-Name header has invalid characters");
  auto decoded = decodeHeaderValue(*name.value);
  if (!decoded) return std::string("Header mismatch: Mcp-Name header is not valid base64");
  if (message.method != "resources/read" && *decoded != message.toolName.value_or(std::string())) {
    return "Header mismatch: Mcp-Name header value '" + std::string(*name.value) + "' does not match body value '" +
           message.toolName.value_or(std::string()) + "'";
  }
  return std::nullopt;
}

// Maps a fault to its status, JSON-RPC code and text. id is the request's where the caller knows
// it. detail matters to some faults alone, and its meaning depends on the fault: a method name, a
// revision, a message count or a whole message.
HttpResponse faultReply(McpFault fault, ReplyShape shape, const boost::json::value& id, std::string_view detail) {
  struct Row {
    http::status status;
    int code;
    std::string message;
  };
  const Row row = [&]() -> Row {
    switch (fault) {
      case McpFault::NotAcceptable:
        return {http::status::not_acceptable, rpc::kTransportFault,
                "Not Acceptable: the client must accept application/json or text/event-stream"};
      case McpFault::UnsupportedMediaType:
        return {http::status::unsupported_media_type, rpc::kTransportFault,
                "Unsupported Media Type: Content-Type must be application/json"};
      case McpFault::ParseError:
        return {http::status::bad_request, rpc::kParseError, "Parse error"};
      case McpFault::SeveralRevisionHeaders:
        return {http::status::bad_request, rpc::kHeaderMismatch,
                "Header mismatch: several MCP-Protocol-Version headers"};
      case McpFault::RevisionHeaderRequired:
        return {http::status::bad_request, rpc::kHeaderMismatch,
                "Header mismatch: the MCP-Protocol-Version header is required"};
      case McpFault::HeaderMismatch:
        // Here detail is the complete message, as headerMismatch wrote it.
        return {http::status::bad_request, rpc::kHeaderMismatch, std::string(detail)};
      case McpFault::MissingMeta:
        return {http::status::bad_request, rpc::kInvalidParams, "Invalid params: params._meta is required"};
      case McpFault::MissingMetaRevision:
        return {http::status::bad_request, rpc::kInvalidParams,
                "Invalid params: params._meta lacks " + std::string(kMetaProtocolVersion)};
      case McpFault::RemovedMethod:
        return {
            http::status::not_found, rpc::kMethodNotFound,
            "Method not found: " + std::string(detail) + " is not part of revision " + std::string(kStatelessRevision)};
      case McpFault::MissingClientCapabilities:
        return {http::status::bad_request, rpc::kInvalidParams,
                "Invalid params: params._meta lacks " + std::string(kMetaClientCapabilities)};
      case McpFault::SessionRequired:
        return {http::status::bad_request, rpc::kTransportFault, "Bad Request: Mcp-Session-Id header is required"};
      case McpFault::SeveralSessionHeaders:
        return {http::status::bad_request, rpc::kTransportFault, "Bad Request: several Mcp-Session-Id headers"};
      case McpFault::SessionNotFound:
        return {http::status::not_found, rpc::kSessionNotFound, "Session not found"};
      case McpFault::NotTheSessionsRevision:
        // detail is the revision the session agreed, not the one the client sent, so the client
        // learns what to repeat.
        return {http::status::bad_request, rpc::kTransportFault,
                "Bad Request: this session speaks revision " + std::string(detail) +
                    "; send that MCP-Protocol-Version or none"};
      case McpFault::BatchUnderRevision:
        return {http::status::bad_request, rpc::kInvalidRequest,
                "Invalid Request: batches are not part of revision " + std::string(detail)};
      case McpFault::EmptyBatch:
        return {http::status::bad_request, rpc::kInvalidRequest, "Invalid Request: empty batch"};
      case McpFault::BatchTooLarge:
        return {http::status::bad_request, rpc::kInvalidRequest,
                "Invalid Request: a batch may hold at most " + std::to_string(kMaxBatchMessages) +
                    " messages; this one holds " + std::string(detail)};
      case McpFault::NoPendingPrompt:
        return {http::status::bad_request, rpc::kInvalidRequest,
                "Invalid Request: this response answers no request pending in this session (unknown, another "
                "session's, answered already, or no longer awaited); nothing was done"};
      case McpFault::InitializeInBatch:
        return {http::status::bad_request, rpc::kInvalidRequest,
                "Invalid Request: initialize must not be part of a batch"};
    }
    // Reached if fault matches no case. The switch has no default, which lets a compiler warn when
    // a new enumerator has no row.
    return {http::status::internal_server_error, rpc::kInternalError, "Internal error"};
  }();
  HttpResponse res{row.status, shape.version};
  res.set(http::field::content_type, "application/json");
  res.body() = writeErrorResponse(id, row.code, row.message);
  finishReply(res, shape);
  return res;
}

// Written out by hand because this error carries a data member: the revisions served here, from
// which the client can choose, and the one it asked for.
HttpResponse unsupportedRevisionReply(const boost::json::value& id, std::string_view requested, ReplyShape shape) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("id").value(id);
  w.key("error").beginObject();
  w.key("code").number(rpc::kUnsupportedRevision);
  w.key("message").string("Unsupported protocol version");
  w.key("data").beginObject().key("supported").beginArray();
  for (auto v : kStreamableRevisions) w.string(v);
  w.endArray().key("requested").string(requested).endObject();
  w.endObject().endObject();
  HttpResponse res{http::status::bad_request, shape.version};
  res.set(http::field::content_type, "application/json");
  auto text = std::move(w).take();
  // If the writer yields no text, the reply still goes out as a 400, with an empty body.
  if (text) res.body() = std::move(*text);
  finishReply(res, shape);
  return res;
}

// Starts as a 200; dispatch overrides the status afterwards for some stateless errors. As an event
// stream the reply is complete, holding one event. A caller that appends more events, as postBatch
// does, must call prepare_payload() again so that the length matches the body.
HttpResponse messageReply(std::string json, bool asEventStream, ReplyShape shape) {
  HttpResponse res{http::status::ok, shape.version};
  if (asEventStream) {
    res.set(http::field::content_type, "text/event-stream");
    res.set(http::field::cache_control, "no-cache");
    // Asks a reverse proxy that honours this header to pass events on without buffering them.
    res.set("X-Accel-Buffering", "no");
    // Just a size hint to spare a reallocation; the body still grows if the framed event is
    // longer.
    res.body().reserve(json.size() + 24);
    appendMessageEvent(res.body(), json);
  } else {
    res.set(http::field::content_type, "application/json");
    res.body() = std::move(json);
  }
  finishReply(res, shape);
  return res;
}

// A 202 without a body, for messages that get no JSON-RPC answer: notifications, accepted client
// responses, and batches that produced no response.
HttpResponse acceptedEmptyReply(ReplyShape shape) {
  HttpResponse res{http::status::accepted, shape.version};
  finishReply(res, shape);
  return res;
}

}  // namespace orvik::mcp
