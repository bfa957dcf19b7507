// What the Streamable HTTP endpoint reads of a POST before dispatching it:
// the kind of each message, the request headers that must agree with it,
// and the endpoint's own replies.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/http/http_reply.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/jsonrpc.hpp"

namespace orvik::mcp {

// The Streamable HTTP headers.
inline constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
inline constexpr std::string_view kRevisionHeader = "MCP-Protocol-Version";
inline constexpr std::string_view kMethodHeader = "Mcp-Method";
inline constexpr std::string_view kNameHeader = "Mcp-Name";

// The most messages one batch may hold. Clients send one message per POST
// (the official SDKs never batch); a few in one batch is all JSON-RPC's batch
// was meant for. It bounds what one batch can make the server write: at most
// this many answers, each one a single message could get.
inline constexpr std::size_t kMaxBatchMessages = 32;

// One message as the endpoint sorts it, by JSON-RPC's strict rules (exact
// member names; no "id" member: a notification). The protocol server reads
// it again, by the same rules, when it is dispatched.
struct MessageSummary {
  enum class Kind { request, notification, response, malformed };
  Kind kind = Kind::malformed;
  std::string method;                            // "method" as a string, else empty
  boost::json::value id;                         // a request's, when readRequestId takes it; else null
  std::optional<std::string> toolName;           // params.name, when a string
  bool metaPresent = false;                      // params._meta is an object
  std::optional<std::string> metaRevision;       // params._meta's protocol version, when a string
  bool metaRevisionPresent = false;              // ... present at all
  bool clientCapabilities = false;               // params._meta's client capabilities is an object
  std::optional<std::string> requestedRevision;  // params.protocolVersion (initialize)
  // The client can ask its user through a form: the client capabilities
  // (initialize's params.capabilities, or those params._meta carries) hold
  // "elicitation" as an object with "form" in it, or with neither "form"
  // nor "url" (the revisions before modes, and a bare {} since).
  bool elicitationForm = false;

  MessageSummary() = default;
  MessageSummary(MessageSummary&&) noexcept = default;
  MessageSummary& operator=(MessageSummary&&) noexcept = default;
  ~MessageSummary();
};
MessageSummary summarize(const JsonNode& message);

// The response forms the client accepts; an absent Accept header takes both.
struct AcceptedForms {
  bool json = false;
  bool eventStream = false;
};
AcceptedForms acceptedForms(const HttpRequest& req);

// True for "application/json", parameters (charset) allowed.
bool isJsonContentType(std::string_view value);

// Checks the standard headers of a stateless request against its message,
// whose params._meta names a protocol version; the description of the first
// fault, or nullopt when they agree.
std::optional<std::string> headerMismatch(const HttpRequest& req, const MessageSummary& message);

// A header's value; nullopt when absent. Several of one name read as absent
// would be unsafe, so they count as `several`.
struct HeaderValue {
  std::optional<std::string_view> value;
  bool several = false;
};
HeaderValue singleHeader(const HttpRequest& req, std::string_view name);

// The endpoint's faults before dispatch, each with its status, JSON-RPC
// code and text.
enum class McpFault {
  NotAcceptable,              // 406 -32000
  UnsupportedMediaType,       // 415 -32000
  ParseError,                 // 400 -32700
  SeveralRevisionHeaders,     // 400 -32020
  RevisionHeaderRequired,     // 400 -32020: the body names a revision, no header does
  HeaderMismatch,             // 400 -32020: `detail` is the whole text
  MissingMeta,                // 400 -32602: a stateless request without params._meta
  MissingMetaRevision,        // 400 -32602: params._meta names no protocol version
  MissingClientCapabilities,  // 400 -32602
  RemovedMethod,              // 404 -32601: `detail` is the method, which the stateless revision removed
  SessionRequired,            // 400 -32000
  SeveralSessionHeaders,      // 400 -32000
  SessionNotFound,            // 404 -32001
  NotTheSessionsRevision,     // 400 -32000: a header naming another revision; `detail` is the session's
  BatchUnderRevision,         // 400 -32600: `detail` is the revision
  EmptyBatch,                 // 400 -32600
  BatchTooLarge,              // 400 -32600: `detail` is the number of messages sent
  InitializeInBatch,          // 400 -32600
  NoPendingPrompt,            // 400 -32600: a response to no request this session's client was asked
};
// {"jsonrpc":"2.0","id":<id>,"error":{"code":..,"message":..}} with the
// fault's status.
HttpResponse faultReply(McpFault fault, ReplyShape shape, const boost::json::value& id = {},
                        std::string_view detail = {});
// 400 with the UnsupportedProtocolVersion error naming what is served.
HttpResponse unsupportedRevisionReply(const boost::json::value& id, std::string_view requested, ReplyShape shape);
// 200 with the JSON as body, or as one "message" event of a finished event
// stream when the client takes only that.
HttpResponse messageReply(std::string json, bool asEventStream, ReplyShape shape);
// 202 with an empty body.
HttpResponse acceptedEmptyReply(ReplyShape shape);

}  // namespace orvik::mcp
