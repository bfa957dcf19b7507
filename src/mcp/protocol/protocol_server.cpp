#include "mcp/protocol/protocol_server.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

#include "mcp/model/base64.hpp"
#include "mcp/model/json_reader.hpp"
#include "mcp/model/json_writer.hpp"
#include "mcp/model/jsonrpc.hpp"
#include "mcp/model/method_params.hpp"
#include "mcp/model/protocol_revision.hpp"

namespace orvik::mcp {

namespace {

// A generic value read from a message, released without recursion when the
// scope ends (see releaseDeep).
struct ReleasedOnExit {
  std::optional<boost::json::value>& value;
  ~ReleasedOnExit() {
    if (value) releaseDeep(*value);
  }
};

// True when `node` converts to a generic value (numbers in range).
bool readsAsGeneric(const JsonNode& node) {
  auto v = toGeneric(node);
  if (!v) return false;
  releaseDeep(*v);
  return true;
}

constexpr std::string_view kToolsListChanged = "notifications/tools/list_changed";

bool isResourcesMethod(std::string_view m) {
  return m == "resources/list" || m == "resources/read" || m == "resources/templates/list";
}

bool isPromptsMethod(std::string_view m) { return m == "prompts/list" || m == "prompts/get"; }

ErrorAnswer errorAnswer(const boost::json::value& id, int code, std::string message, bool notServed = false) {
  std::string json = writeErrorResponse(id, code, message);
  return ErrorAnswer{code, std::move(message), notServed, std::move(json)};
}

// {"jsonrpc":"2.0","id":<id>,"result":<written by writeResult>}.
template <class WriteResult>
Response resultAnswer(const boost::json::value& id, WriteResult&& writeResult) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("id").value(id);
  w.key("result");
  writeResult(w);
  w.endObject();
  if (w.error()) return errorAnswer(id, rpc::kInternalError, w.error().message());
  return ResultAnswer{std::move(w).take().value()};
}

// The stateless revision's error for a call that needs a client capability the
// request did not declare; `required` is compact JSON of those capabilities.
ErrorAnswer missingCapabilityAnswer(const boost::json::value& id, std::string_view required) {
  std::string message =
      "Missing required client capability: this call needs a person's confirmation, which the client asks for "
      "through form elicitation";
  JsonWriter w;
  w.beginObject().key("jsonrpc").string(kJsonRpcVersion).key("id").value(id).key("error").beginObject();
  w.key("code").integer(rpc::kMissingClientCapability).key("message").string(message);
  w.key("data").beginObject().key("requiredCapabilities").written(required).endObject();
  w.endObject().endObject();
  if (w.error()) return errorAnswer(id, rpc::kInternalError, w.error().message());
  return ErrorAnswer{rpc::kMissingClientCapability, std::move(message), false, std::move(w).take().value()};
}

Answer toAnswer(Response r) {
  return std::visit([](auto&& v) -> Answer { return std::forward<decltype(v)>(v); }, std::move(r));
}

// A result object's opening: stateless revisions say what kind of result it is.
JsonWriter& beginResult(JsonWriter& w, bool stateless) {
  w.beginObject();
  if (stateless) w.key("resultType").string("complete");
  return w;
}

// The caching hints of a listing under a stateless revision: the same for
// every caller, fresh for kListTtlMs.
void writeCacheHints(JsonWriter& w) { w.key("ttlMs").number(kListTtlMs).key("cacheScope").string("public"); }

bool isStateless(const Context& ctx) {
  auto revision = ctx.value<RequestRevision>();
  return revision && revision->stateless;
}

// The tool documents as the request's revision defines them; the original
// form without one (the SSE form).
ToolDocumentForm toolDocumentForm(const Context& ctx) {
  auto revision = ctx.value<RequestRevision>();
  if (!revision) return {};
  return ToolDocumentForm{.annotations = definesToolAnnotations(revision->version),
                          .title = definesToolTitle(revision->version),
                          .resultType = revision->stateless};
}

// Every revision that a request's context carries (the Streamable HTTP
// endpoint's) reads by JSON-RPC's strict rules; the SSE form's requests carry
// none and keep the lenient ones.
MessageRules rulesOf(const Context& ctx) {
  return ctx.value<RequestRevision>() ? MessageRules::strict : MessageRules::lenient;
}

// The revision an operation is counted under: the one its context carries
// (the Streamable HTTP endpoint's), else the SSE form's fixed one.
std::size_t revisionLabel(const Context& ctx) {
  const auto revision = ctx.value<RequestRevision>();
  return OperationMetrics::revisionLabel(revision ? revision->version : kProtocolVersion);
}

ErrorAnswer invalidRequest(const boost::json::value& id, std::string_view fault) {
  return errorAnswer(id, rpc::kInvalidRequest, "Invalid Request: " + std::string(fault));
}

ErrorAnswer unparseable(const boost::json::value& id, std::string_view method, const Error& e) {
  return errorAnswer(id, rpc::kInvalidRequest, "unparseable " + std::string(method) + " request: " + e.message());
}

// The "params" member as the method readers see it: the last match, or the
// first match that is neither null nor an object, so that a wrongly typed
// "params" fails the read even when a later match is an object.
const JsonNode* paramsMember(const JsonNode& message) {
  const JsonNode* found = nullptr;
  if (message.kind != JsonKind::object) return found;
  for (const auto& m : message.members) {
    if (!nameMatches(m.name, "params")) continue;
    if (m.value.kind != JsonKind::null && m.value.kind != JsonKind::object) return &m.value;
    found = &m.value;
  }
  return found;
}

}  // namespace

struct ProtocolServer::Impl {
  std::string name;
  std::string version;

  std::shared_mutex toolsMutex;
  std::map<std::string, ToolEntry> tools;  // std::string orders byte-wise
  // The whole list's array of tool documents in each form, written again
  // whenever the tools change: what a tools/list without a cursor answers.
  // None for a form that failed to write: each answer then writes it again
  // and reports why.
  std::array<std::optional<std::string>, kToolDocumentForms> toolDocuments;

  void writeToolDocuments();

  std::mutex capabilityMutex;
  bool toolsCapability = false;  // list-changed is always false

  std::mutex listenersMutex;
  std::uint64_t nextListener = 1;
  std::map<std::uint64_t, ProtocolServer::NotificationListener> listeners;

  OperationMetrics* operations = nullptr;  // set before serving

  bool hasTools() {
    std::lock_guard lock(capabilityMutex);
    return toolsCapability;
  }

  // A tool call that reaches its handler is not run here but given back, so
  // that the caller can run it once the message's tree is freed, and elsewhere.
  // The method read goes into `labels` when they are given.
  Answer handle(const Context& ctx, std::optional<JsonNode> message, OperationLabels* labels);
  Answer handleStrictly(const Context& ctx, const JsonNode& message, OperationLabels* labels);
  Answer handleRequest(const Context& ctx, const boost::json::value& id, const std::string& method,
                       const JsonNode* params);
  Answer initialize(const Context& ctx, const boost::json::value& id, const JsonNode* params);
  Response discover(const boost::json::value& id);
  void writeCapabilities(JsonWriter& w);
  Answer listTools(const boost::json::value& id, const JsonNode* params, const ToolDocumentForm& form,
                   MessageRules rules);
  boost::asio::awaitable<Response> runTool(const Context& ctx, PendingToolCall& pending);
  Answer callTool(const boost::json::value& id, const JsonNode* params, MessageRules rules);
};

Answer ProtocolServer::Impl::handle(const Context& ctx, std::optional<JsonNode> message, OperationLabels* labels) {
  const boost::json::value nullId;
  const auto parseFailure = [&] { return errorAnswer(nullId, rpc::kParseError, "Failed to parse message"); };

  const auto& root = message;
  if (!root) return parseFailure();
  if (rulesOf(ctx) == MessageRules::strict) return handleStrictly(ctx, *root, labels);
  // JSON null reads as an object without members.
  auto envelope = ObjectReader::of(&*root);
  if (!envelope) return parseFailure();
  std::string jsonrpc;
  std::string method;
  std::optional<boost::json::value> id;
  // Ids nest as deep as the message; released without recursion.
  const ReleasedOnExit releaseId{id};
  if (envelope->readString("jsonrpc", jsonrpc) || envelope->readString("method", method) ||
      envelope->readAny("id", id)) {
    return parseFailure();
  }
  if (labels != nullptr) labels->method = OperationMetrics::methodLabel(method);
  const JsonNode* params = paramsMember(*root);
  const boost::json::value& replyId = id ? *id : nullId;

  if (jsonrpc != kJsonRpcVersion) return errorAnswer(replyId, rpc::kInvalidRequest, "Invalid JSON-RPC version");

  if (!id) {
    // The params are read as a generic object: numbers out of range fail too.
    if (!ObjectReader::of(params, "params") || (params != nullptr && !readsAsGeneric(*params))) {
      return errorAnswer(nullId, rpc::kParseError, "Failed to parse notification");
    }
    // No notification handlers are registered: every notification, the
    // client's initialized and cancelled ones included, is accepted silently.
    return NoAnswer{};
  }
  auto answer = handleRequest(ctx, replyId, method, params);
  if (auto* call = std::get_if<PendingToolCall>(&answer)) call->id = std::move(*id);
  return answer;
}

// A message without an "id" member is a notification, never answered whatever
// it holds. A request's id is a string or an exact integer, and none of the
// members read may be given twice; JSON-RPC calls such a message an Invalid
// Request, answered with the id when that much could be read.
Answer ProtocolServer::Impl::handleStrictly(const Context& ctx, const JsonNode& message, OperationLabels* labels) {
  const boost::json::value nullId;
  const auto parseFailure = [&] { return errorAnswer(nullId, rpc::kParseError, "Failed to parse message"); };
  // As the lenient rules read it: an object without members, of no version.
  if (message.kind == JsonKind::null) return errorAnswer(nullId, rpc::kInvalidRequest, "Invalid JSON-RPC version");
  auto envelope = ObjectReader::of(&message, {}, MessageRules::strict);
  if (!envelope) return parseFailure();
  auto idNode = envelope->member("id");
  if (!idNode) return invalidRequest(nullId, "duplicate member 'id'");
  // No notification handlers are registered: every notification, the
  // client's initialized and cancelled ones included, is accepted silently.
  if (*idNode == nullptr) {
    if (std::string method; labels != nullptr && !envelope->readString("method", method)) {
      labels->method = OperationMetrics::methodLabel(method);
    }
    return NoAnswer{};
  }
  auto id = readRequestId(**idNode);
  if (!id) return invalidRequest(nullId, id.error().message());
  for (std::string_view name : {"jsonrpc", "method", "params"}) {
    if (!envelope->member(name)) return invalidRequest(*id, "duplicate member '" + std::string(name) + "'");
  }
  std::string jsonrpc;
  std::string method;
  if (envelope->readString("jsonrpc", jsonrpc) || envelope->readString("method", method)) return parseFailure();
  if (labels != nullptr) labels->method = OperationMetrics::methodLabel(method);
  if (jsonrpc != kJsonRpcVersion) return errorAnswer(*id, rpc::kInvalidRequest, "Invalid JSON-RPC version");
  const JsonNode* params = *envelope->member("params");
  auto answer = handleRequest(ctx, *id, method, params);
  if (auto* call = std::get_if<PendingToolCall>(&answer)) call->id = std::move(*id);
  return answer;
}

Answer ProtocolServer::Impl::handleRequest(const Context& ctx, const boost::json::value& id, const std::string& method,
                                           const JsonNode* params) {
  const bool stateless = isStateless(ctx);
  const MessageRules rules = rulesOf(ctx);
  const auto notServed = [&](std::string message) {
    return errorAnswer(id, rpc::kMethodNotFound, std::move(message), true);
  };
  // A stateless request has no handshake (discovery takes its place) and no
  // ping: those methods are unknown to it.
  if (stateless && removedInStatelessRevision(method)) return notServed("Method " + method + " not found");
  if (method == "initialize") return initialize(ctx, id, params);
  if (method == "server/discover" && stateless) return toAnswer(discover(id));
  if (method == "ping") {
    if (auto e = readPingParams(params, rules)) return unparseable(id, method, e);
    return toAnswer(resultAnswer(id, [&](JsonWriter& w) { beginResult(w, stateless).endObject(); }));
  }
  // Capability gates come before the params are read.
  if (method == "tools/list" || method == "tools/call") {
    if (!hasTools()) return notServed("tools not supported");
    return method == "tools/list" ? listTools(id, params, toolDocumentForm(ctx), rules) : callTool(id, params, rules);
  }
  if (isResourcesMethod(method)) return notServed("resources not supported");
  if (isPromptsMethod(method)) return notServed("prompts not supported");
  return notServed("Method " + method + " not found");
}

Answer ProtocolServer::Impl::initialize(const Context& ctx, const boost::json::value& id, const JsonNode* params) {
  std::string requested;
  if (auto e = readInitializeParams(params, &requested, rulesOf(ctx))) return unparseable(id, "initialize", e);
  const auto revision = ctx.value<RequestRevision>();
  const std::string_view answered = revision && revision->negotiates ? negotiateRevision(requested) : kProtocolVersion;
  auto response = resultAnswer(id, [&](JsonWriter& w) {
    w.beginObject();
    w.key("protocolVersion").string(answered);
    writeCapabilities(w);
    w.key("serverInfo").beginObject().key("name").string(name).key("version").string(version).endObject();
    w.endObject();
  });
  if (auto* result = std::get_if<ResultAnswer>(&response)) result->initialized = true;
  return toAnswer(std::move(response));
}

void ProtocolServer::Impl::writeCapabilities(JsonWriter& w) {
  w.key("capabilities").beginObject();
  if (hasTools()) w.key("tools").beginObject().endObject();  // list-changed false is left out
  w.endObject();
}

Response ProtocolServer::Impl::discover(const boost::json::value& id) {
  return resultAnswer(id, [&](JsonWriter& w) {
    beginResult(w, true);
    w.key("supportedVersions").beginArray();
    for (auto v : kStreamableRevisions) w.string(v);
    w.endArray();
    writeCapabilities(w);
    w.key("_meta").beginObject().key(kMetaServerInfo).beginObject();
    w.key("name").string(name).key("version").string(version);
    w.endObject().endObject();
    writeCacheHints(w);
    w.endObject();
  });
}

Answer ProtocolServer::Impl::listTools(const boost::json::value& id, const JsonNode* params,
                                       const ToolDocumentForm& form, MessageRules rules) {
  auto cursor = readListCursor(params, rules);
  if (!cursor) return unparseable(id, "tools/list", cursor.error());

  std::optional<std::string> after;
  if (!cursor->empty()) {
    auto decoded = decodeBase64(*cursor);
    if (!decoded) return errorAnswer(id, rpc::kInvalidParams, decoded.error().message());
    after = std::move(*decoded);
  }
  // Tools are listed whole: no page size, so no next cursor.
  std::shared_lock lock(toolsMutex);
  return toAnswer(resultAnswer(id, [&](JsonWriter& w) {
    beginResult(w, form.resultType).key("tools");
    const auto& whole = toolDocuments[toolDocumentFormIndex(form)];
    if (!after && whole) {
      w.written(*whole);
    } else {
      w.beginArray();
      for (auto it = after ? tools.upper_bound(*after) : tools.begin(); it != tools.end(); ++it) {
        writeToolDocument(w, it->second.definition, form);
      }
      w.endArray();
    }
    if (form.resultType) writeCacheHints(w);
    w.endObject();
  }));
}

void ProtocolServer::Impl::writeToolDocuments() {
  for (std::size_t i = 0; i < toolDocuments.size(); ++i) {
    const ToolDocumentForm form = toolDocumentFormAt(i);
    JsonWriter w;
    w.beginArray();
    for (const auto& [toolName, entry] : tools) writeToolDocument(w, entry.definition, form);
    w.endArray();
    toolDocuments[i] = w.error() ? std::nullopt : std::optional<std::string>(w.text());
  }
}

Answer ProtocolServer::Impl::callTool(const boost::json::value& id, const JsonNode* params, MessageRules rules) {
  auto call = readToolCall(params, rules);
  if (!call) return unparseable(id, "tools/call", call.error());

  ToolHandler handler;
  {
    std::shared_lock lock(toolsMutex);
    const auto it = tools.find(call->name);
    if (it != tools.end()) handler = it->second.handler;
  }
  if (!handler) {
    return errorAnswer(id, rpc::kInvalidParams, "tool '" + call->name + "' not found: tool not found");
  }
  // Run by the caller once the message's tree is gone; handle() moves the id in.
  PendingToolCall pending;
  pending.handler = std::move(handler);
  pending.call = std::move(*call);
  return pending;
}

boost::asio::awaitable<Response> ProtocolServer::Impl::runTool(const Context& ctx, PendingToolCall& pending) {
  const auto& id = pending.id;
  const auto& name = pending.call.name;
  // The handler runs with no lock held. It is expected to return; one that
  // throws gets an internal error instead of taking the connection down.
  ToolReply reply;
  std::string failure;
  try {
    reply = co_await pending.handler(ctx, pending.call);
  } catch (const std::exception& e) {
    failure = "tool '" + name + "' failed: " + e.what();
  } catch (...) {
    failure = "tool '" + name + "' failed: unknown exception";
  }
  const bool internalError = !failure.empty() || reply.error;
  // A call given back by answer() while operations were counted.
  if (operations != nullptr && pending.received != std::chrono::steady_clock::time_point{}) {
    OperationLabels labels{OperationMetrics::methodLabel("tools/call"), operations->toolLabel(name), 0,
                           revisionLabel(ctx)};
    if (internalError) {
      labels.error = OperationMetrics::errorLabel(rpc::kInternalError);
    } else if (reply.result && reply.result->isError) {
      labels.error = OperationMetrics::toolErrorLabel();
    }
    operations->record(labels, std::chrono::steady_clock::now() - pending.received);
  }
  if (!failure.empty()) co_return errorAnswer(id, rpc::kInternalError, failure);
  if (reply.error) co_return errorAnswer(id, rpc::kInternalError, reply.error.message());
  if (reply.missingCapability) co_return missingCapabilityAnswer(id, *reply.missingCapability);
  if (reply.inputRequired) {
    co_return resultAnswer(id, [&](JsonWriter& w) {
      w.beginObject().key("resultType").string("input_required");
      w.key("inputRequests").written(reply.inputRequired->inputRequestsJson);
      w.key("requestState").string(reply.inputRequired->requestState).endObject();
    });
  }
  // A handler that returns neither result nor error answers an empty result.
  const ToolResult result = reply.result.value_or(ToolResult{});
  const ToolDocumentForm form = toolDocumentForm(ctx);
  co_return resultAnswer(id, [&](JsonWriter& w) { writeToolResult(w, result, form); });
}

PendingToolCall::~PendingToolCall() { releaseDeep(id); }

std::optional<std::string> responseJson(Response&& response) {
  if (auto* error = std::get_if<ErrorAnswer>(&response)) return std::move(error->json);
  if (auto* result = std::get_if<ResultAnswer>(&response)) return std::move(result->json);
  return std::nullopt;
}

ProtocolServer::ProtocolServer(std::string name, std::string version) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->version = std::move(version);
}

ProtocolServer::~ProtocolServer() = default;

void ProtocolServer::countOperations(OperationMetrics* metrics) { impl_->operations = metrics; }

void ProtocolServer::registerTools(std::vector<ToolEntry> entries) {
  {
    std::lock_guard lock(impl_->capabilityMutex);
    impl_->toolsCapability = true;
  }
  {
    std::unique_lock lock(impl_->toolsMutex);
    for (auto& entry : entries) {
      std::string key = entry.definition.name;
      impl_->tools.insert_or_assign(std::move(key), std::move(entry));
    }
    impl_->writeToolDocuments();
  }
  notifyAllSessions(std::string(kToolsListChanged));
}

Answer ProtocolServer::answer(const Context& ctx, JsonNode message) { return guardedAnswer(ctx, std::move(message)); }

Answer ProtocolServer::answer(const Context& ctx, std::string_view message) {
  auto root = parseJson(message);
  return guardedAnswer(ctx, root ? std::optional<JsonNode>(std::move(*root)) : std::nullopt);
}

boost::asio::awaitable<Response> ProtocolServer::runToolCall(const Context& ctx, PendingToolCall& pending) {
  co_return co_await impl_->runTool(ctx, pending);
}

boost::asio::awaitable<std::optional<std::string>> ProtocolServer::dispatch(const Context& ctx,
                                                                            std::string_view message) {
  auto answered = answer(ctx, message);
  if (auto* call = std::get_if<PendingToolCall>(&answered)) co_return responseJson(co_await runToolCall(ctx, *call));
  if (auto* error = std::get_if<ErrorAnswer>(&answered)) co_return std::move(error->json);
  if (auto* result = std::get_if<ResultAnswer>(&answered)) co_return std::move(result->json);
  co_return std::nullopt;
}

Answer ProtocolServer::guardedAnswer(const Context& ctx, std::optional<JsonNode> message) {
  OperationMetrics* const counted = impl_->operations;
  const auto received = counted != nullptr ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
  OperationLabels labels;
  if (counted != nullptr) labels = OperationMetrics::unknown();
  // Faults are answered as values; this only guards against allocation
  // failure and the like, so that answering keeps its never-fails promise.
  Answer answer = [&]() -> Answer {
    try {
      return impl_->handle(ctx, std::move(message), counted != nullptr ? &labels : nullptr);
    } catch (const std::exception& e) {
      return errorAnswer(boost::json::value(), rpc::kInternalError, std::string("internal error: ") + e.what());
    } catch (...) {
      return errorAnswer(boost::json::value(), rpc::kInternalError, "internal error");
    }
  }();
  if (counted == nullptr) return answer;
  // A tool call is counted once it has run.
  if (auto* call = std::get_if<PendingToolCall>(&answer)) {
    call->received = received;
    return answer;
  }
  if (const auto* error = std::get_if<ErrorAnswer>(&answer)) labels.error = OperationMetrics::errorLabel(error->code);
  labels.revision = revisionLabel(ctx);
  counted->record(labels, std::chrono::steady_clock::now() - received);
  return answer;
}

std::uint64_t ProtocolServer::addNotificationListener(NotificationListener listener) {
  std::lock_guard lock(impl_->listenersMutex);
  const std::uint64_t id = impl_->nextListener++;
  impl_->listeners.emplace(id, std::move(listener));
  return id;
}

void ProtocolServer::removeNotificationListener(std::uint64_t id) {
  std::lock_guard lock(impl_->listenersMutex);
  impl_->listeners.erase(id);
}

void ProtocolServer::notifyAllSessions(const std::string& method, boost::json::object params) {
  std::vector<NotificationListener> targets;
  {
    std::lock_guard lock(impl_->listenersMutex);
    for (const auto& [id, listener] : impl_->listeners) targets.push_back(listener);
  }
  const Notification n{method, std::move(params)};
  for (const auto& listener : targets) listener(n);
}

}  // namespace orvik::mcp
