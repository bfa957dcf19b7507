// A request under a session speaks the revision its initialize agreed, which
// the session id carries; an MCP-Protocol-Version header may only repeat it.
// initialize opens a session under a handshake revision; the stateless
// revision (the header says so) has no session, no initialize and no ping,
// and checks the standard headers against the message instead.
#include "mcp/transport/streamable/streamable_http_transport.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mcp/model/jsonrpc.hpp"
#include "mcp/model/protocol_revision.hpp"
#include "mcp/transport/answering.hpp"
#include "mcp/transport/event_frame.hpp"
#include "mcp/transport/streamable/stateless_confirmer.hpp"
#include "mcp/transport/streamable/stream_confirmer.hpp"
#include "mcp/transport/streamable/streamable_message.hpp"

namespace orvik::mcp {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kTransportName = "streamable-http";

// `version` is one of kSessionRevisions.
const std::shared_ptr<RequestRevision>& sessionRevision(std::string_view version) {
  static const auto revisions = [] {
    std::array<std::shared_ptr<RequestRevision>, kSessionRevisions.size()> all;
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = std::make_shared<RequestRevision>(RequestRevision{true, false, kSessionRevisions[i]});
    }
    return all;
  }();
  const auto at = std::find(kSessionRevisions.begin(), kSessionRevisions.end(), version);
  return revisions[at == kSessionRevisions.end() ? 0 : at - kSessionRevisions.begin()];
}

const std::shared_ptr<RequestRevision>& statelessRevision() {
  static const auto revision = std::make_shared<RequestRevision>(RequestRevision{true, true, kStatelessRevision});
  return revision;
}

}  // namespace

// One POST to the endpoint, read and checked so far.
struct StreamableHttpTransport::Post {
  const HttpRequest& req;
  ReplyShape shape;
  bool eventStream = false;  // the client takes only an event stream
  JsonNode message;
  std::optional<std::string_view> revisionHeader{};
  std::string sessionId{};  // empty for the stateless revision
  std::shared_ptr<RequestRevision> revision{};
  bool isResponse = false;        // a client's answer: to a prompt, if to anything
  bool isToolCall = false;        // a tools/call request
  bool takesEventStream = false;  // the client's Accept lists the event stream
  bool elicitationForm = false;   // the client declared it can ask through a form
};

StreamableHttpTransport::StreamableHttpTransport(ProtocolServer& server, StreamableHttpTransportOptions options)
    : server_(server),
      options_(std::move(options)),
      sessions_(options_.sessionKey, options_.sessionLifetime, options_.endedSessionLimit) {
  if (options_.confirmation) {
    pending_ = std::make_unique<PendingConfirmations>(*options_.confirmation);
    states_ = std::make_unique<RequestStates>(options_.confirmation->wait, options_.requestStateLimit);
  }
}

boost::asio::awaitable<bool> StreamableHttpTransport::serveRequest(HttpConnection& conn, const HttpRequest& req,
                                                                   const RequestTarget&, ReplyShape shape) {
  if (req.method() == http::verb::post) co_return co_await post(conn, req, shape);
  if (req.method() == http::verb::delete_) co_return co_await conn.write(deleteSession(req, shape));
  // No stream of server messages: the tool set never changes, so there is
  // nothing to send outside a request's answer.
  auto res = plainTextReply(http::status::method_not_allowed, "Method not allowed", shape);
  res.set(http::field::allow, "POST, DELETE");
  co_return co_await conn.write(std::move(res));
}

HttpResponse StreamableHttpTransport::deleteSession(const HttpRequest& req, ReplyShape shape) {
  const auto session = singleHeader(req, kSessionHeader);
  if (session.several) return faultReply(McpFault::SeveralSessionHeaders, shape);
  if (!session.value) return faultReply(McpFault::SessionRequired, shape);
  if (!sessions_.close(*session.value, now())) return faultReply(McpFault::SessionNotFound, shape);
  return plainTextReply(http::status::ok, "session ended", shape);
}

boost::asio::awaitable<bool> StreamableHttpTransport::post(HttpConnection& conn, const HttpRequest& req,
                                                           ReplyShape shape) {
  const auto forms = acceptedForms(req);
  if (!forms.json && !forms.eventStream) co_return co_await conn.write(faultReply(McpFault::NotAcceptable, shape));
  if (req.count(http::field::content_type) != 1 || !isJsonContentType(req[http::field::content_type])) {
    co_return co_await conn.write(faultReply(McpFault::UnsupportedMediaType, shape));
  }
  auto first = parseFirstJsonValue(req.body());
  if (first.tooManyValues) co_return co_await refuseTooManyValues(conn, shape);
  // One value and nothing but white space after it.
  if (!first.root || first.used != req.body().size()) {
    co_return co_await conn.write(faultReply(McpFault::ParseError, shape));
  }
  auto workHold = reserveAnswer(conn.requestBudget(), first);
  if (!workHold) co_return co_await conn.refuse(busyReply(kBusy, shape));

  const auto revisionHeader = singleHeader(req, kRevisionHeader);
  if (revisionHeader.several) co_return co_await conn.write(faultReply(McpFault::SeveralRevisionHeaders, shape));
  Post post{req, shape, !forms.json, std::move(*first.root), revisionHeader.value};
  const std::string revision(revisionHeader.value.value_or(kRevisionWithoutHeader));

  if (post.message.kind == JsonKind::array) co_return co_await postBatch(conn, post);

  const MessageSummary summary = summarize(post.message);
  using Kind = MessageSummary::Kind;
  post.isResponse = summary.kind == Kind::response;
  post.isToolCall = summary.kind == Kind::request && summary.method == "tools/call";
  post.takesEventStream = forms.eventStream;
  // A request that speaks the stateless revision, by its header or (without
  // one) by its params._meta, meets none of the methods that revision
  // removed, whatever else it carries.
  const bool speaksStateless =
      revisionHeader.value ? *revisionHeader.value == kStatelessRevision : summary.metaRevision == kStatelessRevision;
  if (summary.kind == Kind::request && speaksStateless && removedInStatelessRevision(summary.method)) {
    co_return co_await conn.write(faultReply(McpFault::RemovedMethod, shape, summary.id, summary.method));
  }
  // initialize opens a session under a handshake revision, whatever a
  // handshake revision's header says: the header only exists once a revision
  // is agreed.
  if (summary.kind == Kind::request && summary.method == "initialize") {
    const std::string_view negotiated = negotiateRevision(summary.requestedRevision.value_or(std::string()));
    co_return co_await initialize(conn, post, negotiated, summary.elicitationForm);
  }

  if (!revisionHeader.value && summary.metaRevisionPresent) {
    co_return co_await conn.write(faultReply(McpFault::RevisionHeaderRequired, shape, summary.id));
  }
  if (!isStreamableRevision(revision)) {
    co_return co_await conn.write(unsupportedRevisionReply(summary.id, revision, shape));
  }

  if (revision == kStatelessRevision) {
    // Without a session; a session header is ignored.
    post.revision = statelessRevision();
    if (summary.kind == Kind::request) {
      // What the handshake told a session, every request says in _meta.
      if (!summary.metaPresent) co_return co_await conn.write(faultReply(McpFault::MissingMeta, shape, summary.id));
      if (!summary.metaRevisionPresent) {
        co_return co_await conn.write(faultReply(McpFault::MissingMetaRevision, shape, summary.id));
      }
      if (auto fault = headerMismatch(req, summary)) {
        co_return co_await conn.write(faultReply(McpFault::HeaderMismatch, shape, summary.id, *fault));
      }
      if (!summary.clientCapabilities) {
        co_return co_await conn.write(faultReply(McpFault::MissingClientCapabilities, shape, summary.id));
      }
      post.elicitationForm = summary.elicitationForm;
    }
    co_return co_await dispatch(conn, post);
  }

  const auto session = singleHeader(req, kSessionHeader);
  if (session.several) co_return co_await conn.write(faultReply(McpFault::SeveralSessionHeaders, shape));
  if (!session.value) co_return co_await conn.write(faultReply(McpFault::SessionRequired, shape));
  post.sessionId = std::string(*session.value);
  const auto inUse = sessions_.useWithCapabilities(post.sessionId, now());
  if (!inUse) co_return co_await conn.write(faultReply(McpFault::SessionNotFound, shape));
  // The session speaks what its initialize agreed; a header may only repeat it.
  if (revisionHeader.value && *revisionHeader.value != inUse->revision) {
    co_return co_await conn.write(faultReply(McpFault::NotTheSessionsRevision, shape, summary.id, inUse->revision));
  }
  post.revision = sessionRevision(inUse->revision);
  post.elicitationForm = inUse->elicitationForm;
  co_return co_await dispatch(conn, post);
}

boost::asio::awaitable<bool> StreamableHttpTransport::initialize(HttpConnection& conn, Post& post,
                                                                 std::string_view negotiated, bool elicitationForm) {
  // The id carries the capability only where something here may ask, and
  // the revision defines elicitation.
  const bool carried = pending_ && elicitationForm && negotiated != kRevisionWithoutHeader;
  const auto id = sessions_.open(negotiated, now(), carried);
  if (!id) {
    co_return co_await conn.write(
        plainTextReply(http::status::internal_server_error, "Session registration failed", post.shape));
  }
  Answering a(server_, calls_, RequestOrigin{*id, std::string(kTransportName), conn.peerAddress()},
              sessionRevision(negotiated));
  // initialize never reaches a tool; its answer is there at once.
  Response response = co_await a.answer(conn, std::move(post.message));
  const auto* result = std::get_if<ResultAnswer>(&response);
  const bool opened = result != nullptr && result->initialized;
  auto res = messageReply(responseJson(std::move(response)).value_or(std::string()), post.eventStream, post.shape);
  if (opened) res.set(kSessionHeader, *id);
  co_return co_await conn.write(std::move(res));
}

boost::asio::awaitable<bool> StreamableHttpTransport::answerPrompt(HttpConnection& conn, Post& post) {
  const PromptResponse response = readPromptResponse(post.message);
  // Only the session whose call asked may answer, and only once.
  if (!response.id || post.sessionId.empty() || !pending_->answer(*response.id, post.sessionId, response.outcome)) {
    co_return co_await conn.write(faultReply(McpFault::NoPendingPrompt, post.shape));
  }
  co_return co_await conn.write(acceptedEmptyReply(post.shape));
}

boost::asio::awaitable<bool> StreamableHttpTransport::dispatch(HttpConnection& conn, Post& post) {
  if (post.isResponse) {
    if (pending_) co_return co_await answerPrompt(conn, post);
    co_return co_await conn.write(acceptedEmptyReply(post.shape));
  }
  Answering a(server_, calls_, RequestOrigin{post.sessionId, std::string(kTransportName), conn.peerAddress()},
              post.revision);
  std::shared_ptr<StreamConfirmer> streamConfirmer;
  if (pending_ && post.isToolCall) {
    if (post.revision->stateless) {
      a.carry(std::shared_ptr<Confirmer>(std::make_shared<StatelessConfirmer>(*states_, post.elicitationForm)));
    } else if (post.elicitationForm && post.takesEventStream) {
      streamConfirmer =
          std::make_shared<StreamConfirmer>(conn, *pending_, post.sessionId, post.revision->version, post.shape);
      a.carry(std::shared_ptr<Confirmer>(streamConfirmer));
    }
  }
  // A client that goes away cancels a tool call: nobody is left to answer.
  Response response = co_await a.answer(conn, std::move(post.message));
  const auto* error = std::get_if<ErrorAnswer>(&response);
  // The stateless revision tells a method not served here by its status,
  // and a capability the call needs and the client did not declare by 400.
  const bool notFound = post.revision->stateless && error != nullptr && error->methodNotServed;
  const bool missingCapability =
      post.revision->stateless && error != nullptr && error->code == rpc::kMissingClientCapability;
  std::optional<std::string> json = responseJson(std::move(response));
  if (streamConfirmer && streamConfirmer->streaming()) {
    // The reply is an event stream already: the response is its last event.
    bool ok = co_await streamConfirmer->finish(json.value_or(std::string()));
    a.finish();
    co_return ok;
  }
  HttpResponse res;
  if (!json) {
    res = acceptedEmptyReply(post.shape);
  } else if (notFound) {
    res = messageReply(std::move(*json), false, post.shape);
    res.result(http::status::not_found);
  } else if (missingCapability) {
    res = messageReply(std::move(*json), false, post.shape);
    res.result(http::status::bad_request);
  } else {
    res = messageReply(std::move(*json), post.eventStream, post.shape);
  }
  bool ok = co_await conn.write(std::move(res));
  a.finish();
  co_return ok;
}

boost::asio::awaitable<bool> StreamableHttpTransport::postBatch(HttpConnection& conn, Post& post) {
  const ReplyShape shape = post.shape;
  if (post.revisionHeader && *post.revisionHeader != kRevisionWithoutHeader) {
    co_return co_await conn.write(faultReply(McpFault::BatchUnderRevision, shape, {}, *post.revisionHeader));
  }
  if (post.message.items.empty()) co_return co_await conn.write(faultReply(McpFault::EmptyBatch, shape));
  if (post.message.items.size() > kMaxBatchMessages) {
    co_return co_await conn.write(
        faultReply(McpFault::BatchTooLarge, shape, {}, std::to_string(post.message.items.size())));
  }
  std::vector<MessageSummary::Kind> kinds;
  kinds.reserve(post.message.items.size());
  for (const auto& item : post.message.items) {
    const MessageSummary summary = summarize(item);
    if (summary.kind == MessageSummary::Kind::request && summary.method == "initialize") {
      co_return co_await conn.write(faultReply(McpFault::InitializeInBatch, shape));
    }
    kinds.push_back(summary.kind);
  }
  const auto session = singleHeader(post.req, kSessionHeader);
  if (session.several) co_return co_await conn.write(faultReply(McpFault::SeveralSessionHeaders, shape));
  if (!session.value) co_return co_await conn.write(faultReply(McpFault::SessionRequired, shape));
  post.sessionId = std::string(*session.value);
  const auto negotiated = sessions_.use(post.sessionId, now());
  if (!negotiated) co_return co_await conn.write(faultReply(McpFault::SessionNotFound, shape));
  if (post.revisionHeader && *post.revisionHeader != *negotiated) {
    co_return co_await conn.write(faultReply(McpFault::NotTheSessionsRevision, shape, {}, *negotiated));
  }
  // Batches exist under 2025-03-26 alone: a batch without a header on a
  // session that agreed a later revision speaks that one.
  if (*negotiated != kRevisionWithoutHeader) {
    co_return co_await conn.write(faultReply(McpFault::BatchUnderRevision, shape, {}, *negotiated));
  }
  Answering a(server_, calls_, RequestOrigin{post.sessionId, std::string(kTransportName), conn.peerAddress()},
              sessionRevision(kRevisionWithoutHeader));
  // In order, one at a time: a batch is one client's sequence of messages.
  std::vector<std::string> responses;
  std::vector<JsonNode> items = std::move(post.message.items);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (kinds[i] == MessageSummary::Kind::response) continue;
    if (auto json = responseJson(co_await a.answer(conn, std::move(items[i])))) responses.push_back(std::move(*json));
  }
  HttpResponse res;
  if (responses.empty()) {
    res = acceptedEmptyReply(shape);
  } else if (post.eventStream) {
    res = messageReply(std::move(responses.front()), true, shape);
    for (std::size_t i = 1; i < responses.size(); ++i) appendMessageEvent(res.body(), responses[i]);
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
  bool ok = co_await conn.write(std::move(res));
  a.finish();
  co_return ok;
}

}  // namespace orvik::mcp
