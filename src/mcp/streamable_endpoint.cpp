// The Streamable HTTP endpoint of the transport: POST carries one message (a
// batch under 2025-03-26) and gets its answer in its own reply; DELETE ends a
// session; GET offers no stream (405).
//
// A request speaks the revision its MCP-Protocol-Version header names
// (2025-03-26 without one). initialize always opens a session under a
// handshake revision; the stateless revision has no session and checks the
// standard headers against the message instead.
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/peer_watch.hpp"
#include "mcp/protocol_revision.hpp"
#include "mcp/sse_message.hpp"
#include "mcp/streamable_message.hpp"
#include "mcp/transport_connection.hpp"

// Asio's coroutine frames come from aligned_alloc inside the frame's own
// operator new and go back through its matching operator delete; g++ 12 sees
// the allocation inlined, not the pairing, and warns about these frames.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace orvik::mcp {
namespace {

using namespace transport;

constexpr std::string_view kTransportName = "streamable-http";

const std::shared_ptr<RequestRevision>& sessionRevision() {
  static const auto revision = std::make_shared<RequestRevision>(RequestRevision{true, false});
  return revision;
}

const std::shared_ptr<RequestRevision>& statelessRevision() {
  static const auto revision = std::make_shared<RequestRevision>(RequestRevision{true, true});
  return revision;
}

// An initialize answer that is a result (not an error) opens its session.
bool isResult(const std::string& response) {
  boost::system::error_code ec;
  auto doc = boost::json::parse(response, ec);
  return !ec && doc.is_object() && doc.as_object().contains("result");
}

HttpResponse sessionRequiredReply(ReplyShape shape) {
  return jsonErrorReply(http::status::bad_request, {}, rpc::kTransportFault,
                        "Bad Request: Mcp-Session-Id header is required", shape);
}

HttpResponse sessionNotFoundReply(ReplyShape shape) {
  return jsonErrorReply(http::status::not_found, {}, rpc::kSessionNotFound, "Session not found", shape);
}

}  // namespace

// One POST to the endpoint, read and checked so far.
struct SseTransport::Connection::McpPost {
  const Request& req;
  ReplyShape shape;
  bool eventStream = false;  // the client takes only an event stream
  JsonNode message;
  std::optional<std::string_view> revisionHeader{};
  std::string sessionId{};  // empty for the stateless revision
  std::shared_ptr<RequestRevision> revision{};
  bool isResponse = false;  // a client's answer: nothing here asked for one
};

asio::awaitable<bool> SseTransport::Connection::serveMcp(const Request& req, ReplyShape shape) {
  if (req.method() == http::verb::post) co_return co_await postMcp(req, shape);
  if (req.method() == http::verb::delete_) co_return co_await write(deleteMcpSession(req, shape));
  // No stream of server messages: the tool set never changes, so there is
  // nothing to send outside a request's answer.
  auto res = plainTextReply(http::status::method_not_allowed, "Method not allowed", shape);
  res.set(http::field::allow, "POST, DELETE");
  co_return co_await write(std::move(res));
}

HttpResponse SseTransport::Connection::deleteMcpSession(const Request& req, ReplyShape shape) {
  const auto session = singleHeader(req, kSessionHeader);
  if (!session.value) return sessionRequiredReply(shape);
  if (!transport.mcpSessions_.close(std::string(*session.value))) return sessionNotFoundReply(shape);
  return plainTextReply(http::status::ok, "session ended", shape);
}

asio::awaitable<bool> SseTransport::Connection::postMcp(const Request& req, ReplyShape shape) {
  const auto forms = acceptedForms(req);
  if (!forms.json && !forms.eventStream) {
    co_return co_await write(jsonErrorReply(http::status::not_acceptable, {}, rpc::kTransportFault,
                                            "Not Acceptable: the client must accept application/json or "
                                            "text/event-stream",
                                            shape));
  }
  if (req.count(http::field::content_type) != 1 || !isJsonContentType(req[http::field::content_type])) {
    co_return co_await write(jsonErrorReply(http::status::unsupported_media_type, {}, rpc::kTransportFault,
                                            "Unsupported Media Type: Content-Type must be application/json", shape));
  }
  auto first = parseFirstJsonValue(req.body());
  if (first.tooManyValues) {
    shape.keepAlive = false;
    if (co_await write(
            plainTextReply(http::status::payload_too_large, "request too large: " + tooManyValuesMessage(), shape))) {
      co_await closeAfterError();
    }
    co_return false;
  }
  // One value and nothing but white space after it.
  if (!first.root || first.used != req.body().size()) {
    co_return co_await write(jsonErrorReply(http::status::bad_request, {}, rpc::kParseError, "Parse error", shape));
  }
  // What reading the message and answering it may take, held until answered.
  auto workHold =
      transport.requestBudget_.tryReserve(first.values * kBytesPerJsonValue + first.used * kReplyBytesPerBodyByte);
  if (!workHold) {
    if (co_await write(busyReply(kBusy, shape))) co_await closeAfterError();
    co_return false;
  }

  const auto revisionHeader = singleHeader(req, kRevisionHeader);
  if (revisionHeader.several) {
    co_return co_await write(jsonErrorReply(http::status::bad_request, {}, rpc::kHeaderMismatch,
                                            "Header mismatch: several MCP-Protocol-Version headers", shape));
  }
  McpPost post{req, shape, !forms.json, std::move(*first.root), revisionHeader.value};
  const std::string revision(revisionHeader.value.value_or(kRevisionWithoutHeader));

  if (post.message.kind == JsonKind::array) co_return co_await postMcpBatch(post);

  const MessageSummary summary = summarize(post.message);
  using Kind = MessageSummary::Kind;
  post.isResponse = summary.kind == Kind::response;
  // initialize opens a session under a handshake revision, whatever the
  // header says: the header only exists once a revision is agreed.
  if (summary.kind == Kind::request && summary.method == "initialize") {
    const std::string_view negotiated = negotiateRevision(summary.requestedRevision.value_or(std::string()));
    co_return co_await initializeMcpSession(post, negotiated);
  }

  if (!revisionHeader.value && summary.metaRevisionPresent) {
    co_return co_await write(jsonErrorReply(http::status::bad_request, summary.id, rpc::kHeaderMismatch,
                                            "Header mismatch: the MCP-Protocol-Version header is required", shape));
  }
  if (!isStreamableRevision(revision)) co_return co_await write(unsupportedRevisionReply(summary.id, revision, shape));

  if (revision == kStatelessRevision) {
    // Without a session; a session header is ignored.
    post.revision = statelessRevision();
    if (summary.kind == Kind::request) {
      if (auto fault = headerMismatch(req, summary)) {
        co_return co_await write(
            jsonErrorReply(http::status::bad_request, summary.id, rpc::kHeaderMismatch, *fault, shape));
      }
      if (!summary.clientCapabilities) {
        co_return co_await write(
            jsonErrorReply(http::status::bad_request, summary.id, rpc::kInvalidParams,
                           "Invalid params: params._meta lacks " + std::string(kMetaClientCapabilities), shape));
      }
    }
    co_return co_await dispatchMcp(post);
  }

  const auto session = singleHeader(req, kSessionHeader);
  if (!session.value) co_return co_await write(sessionRequiredReply(shape));
  post.sessionId = std::string(*session.value);
  if (!transport.mcpSessions_.use(post.sessionId)) co_return co_await write(sessionNotFoundReply(shape));
  post.revision = sessionRevision();
  co_return co_await dispatchMcp(post);
}

asio::awaitable<bool> SseTransport::Connection::initializeMcpSession(McpPost& post, std::string_view negotiated) {
  std::string id;
  try {
    id = transport.options_.newSessionId ? transport.options_.newSessionId() : newSessionId();
  } catch (const std::exception&) {
    id.clear();  // no secure randomness
  }
  if (id.empty()) {
    co_return co_await write(
        plainTextReply(http::status::internal_server_error, "Session registration failed", post.shape));
  }
  Answering a(transport, RequestOrigin{id, std::string(kTransportName), peerAddress}, sessionRevision());
  // initialize never reaches a tool; its answer is there at once.
  std::string response = (co_await answer(a, std::move(post.message))).value_or(std::string());
  const bool opened = isResult(response) && transport.mcpSessions_.open(id, std::string(negotiated));
  auto res = messageReply(std::move(response), post.eventStream, post.shape);
  if (opened) res.set(kSessionHeader, id);
  co_return co_await write(std::move(res));
}

asio::awaitable<bool> SseTransport::Connection::dispatchMcp(McpPost& post) {
  if (post.isResponse) co_return co_await write(acceptedEmptyReply(post.shape));
  Answering a(transport, RequestOrigin{post.sessionId, std::string(kTransportName), peerAddress}, post.revision);
  // A client that goes away cancels a tool call: nobody is left to answer.
  bool methodNotFound = false;
  std::optional<std::string> response = co_await answer(a, std::move(post.message), &methodNotFound);
  HttpResponse res;
  if (!response) {
    res = acceptedEmptyReply(post.shape);
  } else if (post.revision->stateless && methodNotFound) {
    // The stateless revision tells a method not served here by its status.
    res = messageReply(std::move(*response), false, post.shape);
    res.result(http::status::not_found);
  } else {
    res = messageReply(std::move(*response), post.eventStream, post.shape);
  }
  bool ok = co_await write(std::move(res));
  a.cancel();
  co_return ok;
}

asio::awaitable<bool> SseTransport::Connection::postMcpBatch(McpPost& post) {
  const ReplyShape shape = post.shape;
  if (post.revisionHeader && *post.revisionHeader != kRevisionWithoutHeader) {
    co_return co_await write(jsonErrorReply(
        http::status::bad_request, {}, rpc::kInvalidRequest,
        "Invalid Request: batches are not part of revision " + std::string(*post.revisionHeader), shape));
  }
  if (post.message.items.empty()) {
    co_return co_await write(
        jsonErrorReply(http::status::bad_request, {}, rpc::kInvalidRequest, "Invalid Request: empty batch", shape));
  }
  for (const auto& item : post.message.items) {
    const MessageSummary summary = summarize(item);
    if (summary.kind == MessageSummary::Kind::request && summary.method == "initialize") {
      co_return co_await write(jsonErrorReply(http::status::bad_request, {}, rpc::kInvalidRequest,
                                              "Invalid Request: initialize must not be part of a batch", shape));
    }
  }
  const auto session = singleHeader(post.req, kSessionHeader);
  if (!session.value) co_return co_await write(sessionRequiredReply(shape));
  post.sessionId = std::string(*session.value);
  if (!transport.mcpSessions_.use(post.sessionId)) co_return co_await write(sessionNotFoundReply(shape));

  Answering a(transport, RequestOrigin{post.sessionId, std::string(kTransportName), peerAddress}, sessionRevision());
  // In order, one at a time: a batch is one client's sequence of messages.
  std::vector<std::string> responses;
  std::vector<JsonNode> items = std::move(post.message.items);
  for (auto& item : items) {
    if (summarize(item).kind == MessageSummary::Kind::response) continue;
    if (auto response = co_await answer(a, std::move(item))) responses.push_back(std::move(*response));
  }
  HttpResponse res;
  if (responses.empty()) {
    res = acceptedEmptyReply(shape);
  } else if (post.eventStream) {
    res = messageReply(std::move(responses.front()), true, shape);
    for (std::size_t i = 1; i < responses.size(); ++i) {
      res.body().append("event: message\ndata: ").append(responses[i]).append("\n\n");
    }
    res.prepare_payload();
  } else {
    std::string array = "[";
    for (std::size_t i = 0; i < responses.size(); ++i) {
      if (i > 0) array.push_back(',');
      array += responses[i];
    }
    array.push_back(']');
    res = messageReply(std::move(array), false, shape);
  }
  bool ok = co_await write(std::move(res));
  a.cancel();
  co_return ok;
}

}  // namespace orvik::mcp
