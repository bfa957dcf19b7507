#include "mcp/protocol_server.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "mcp/base64.hpp"
#include "mcp/json_reader.hpp"
#include "mcp/json_writer.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/method_params.hpp"
#include "mcp/protocol_revision.hpp"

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

std::string errorResponse(const boost::json::value& id, int code, std::string_view message) {
  return writeErrorResponse(id, code, message);
}

// {"jsonrpc":"2.0","id":<id>,"result":<written by writeResult>}.
template <class WriteResult>
std::string resultResponse(const boost::json::value& id, WriteResult&& writeResult) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("id").value(id);
  w.key("result");
  writeResult(w);
  w.endObject();
  if (w.error()) return errorResponse(id, rpc::kInternalError, w.error().message());
  return std::move(w).take().value();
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

std::string unparseable(const boost::json::value& id, std::string_view method, const Error& e) {
  return errorResponse(id, rpc::kInvalidRequest, "unparseable " + std::string(method) + " request: " + e.message());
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

  std::mutex capabilityMutex;
  bool toolsCapability = false;  // list-changed is always false

  struct SessionRecord {
    std::shared_ptr<NotificationSink> sink;
    bool initialized = false;
  };
  mutable std::mutex sessionsMutex;
  std::unordered_map<std::string, SessionRecord> sessions;

  void markInitialized(const Context& ctx) {
    const auto origin = ctx.value<RequestOrigin>();
    if (!origin || origin->sessionId.empty()) return;
    std::lock_guard lock(sessionsMutex);
    auto it = sessions.find(origin->sessionId);
    if (it != sessions.end()) it->second.initialized = true;
  }

  bool hasTools() {
    std::lock_guard lock(capabilityMutex);
    return toolsCapability;
  }

  // A tool call that reaches its handler is not run here: it is put into
  // `outcome.toolCall` and nothing is answered, so that the caller can run
  // it once the message's tree is freed, and elsewhere.
  std::optional<std::string> handle(const Context& ctx, std::optional<JsonNode> message,
                                    ProtocolServer::InlineAnswer& outcome);
  std::string handleRequest(const Context& ctx, const boost::json::value& id, const std::string& method,
                            const JsonNode* params, ProtocolServer::InlineAnswer& outcome);
  std::string initialize(const Context& ctx, const boost::json::value& id, const JsonNode* params);
  std::string discover(const boost::json::value& id);
  void writeCapabilities(JsonWriter& w);
  std::string listTools(const boost::json::value& id, const JsonNode* params, bool stateless);
  boost::asio::awaitable<std::string> runTool(const Context& ctx, ProtocolServer::PendingToolCall& pending);
  std::string callTool(const boost::json::value& id, const JsonNode* params,
                       std::optional<ProtocolServer::PendingToolCall>& deferred);
};

std::optional<std::string> ProtocolServer::Impl::handle(const Context& ctx, std::optional<JsonNode> message,
                                                        ProtocolServer::InlineAnswer& outcome) {
  const boost::json::value nullId;
  const auto parseFailure = [&] { return errorResponse(nullId, rpc::kParseError, "Failed to parse message"); };

  const auto& root = message;
  if (!root) return parseFailure();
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
  const JsonNode* params = paramsMember(*root);
  const boost::json::value& replyId = id ? *id : nullId;

  if (jsonrpc != kJsonRpcVersion) return errorResponse(replyId, rpc::kInvalidRequest, "Invalid JSON-RPC version");

  if (!id) {
    // The params are read as a generic object: numbers out of range fail too.
    if (!ObjectReader::of(params, "params") || (params != nullptr && !readsAsGeneric(*params))) {
      return errorResponse(nullId, rpc::kParseError, "Failed to parse notification");
    }
    // No notification handlers are registered: every notification, the
    // client's initialized and cancelled ones included, is accepted silently.
    return std::nullopt;
  }
  auto response = handleRequest(ctx, replyId, method, params, outcome);
  if (outcome.toolCall) outcome.toolCall->id = std::move(*id);
  return response;
}

std::string ProtocolServer::Impl::handleRequest(const Context& ctx, const boost::json::value& id,
                                                const std::string& method, const JsonNode* params,
                                                ProtocolServer::InlineAnswer& outcome) {
  const bool stateless = isStateless(ctx);
  const auto notServed = [&](const std::string& message) {
    outcome.methodNotFound = true;
    return errorResponse(id, rpc::kMethodNotFound, message);
  };
  // A stateless request has no handshake; discovery takes its place.
  if (method == "initialize" && !stateless) return initialize(ctx, id, params);
  if (method == "server/discover" && stateless) return discover(id);
  if (method == "ping") {
    if (auto e = readPingParams(params)) return unparseable(id, method, e);
    return resultResponse(id, [&](JsonWriter& w) { beginResult(w, stateless).endObject(); });
  }
  // Capability gates come before the params are read.
  if (method == "tools/list" || method == "tools/call") {
    if (!hasTools()) return notServed("tools not supported");
    return method == "tools/list" ? listTools(id, params, stateless) : callTool(id, params, outcome.toolCall);
  }
  if (isResourcesMethod(method)) return notServed("resources not supported");
  if (isPromptsMethod(method)) return notServed("prompts not supported");
  return notServed("Method " + method + " not found");
}

std::string ProtocolServer::Impl::initialize(const Context& ctx, const boost::json::value& id, const JsonNode* params) {
  std::string requested;
  if (auto e = readInitializeParams(params, &requested)) return unparseable(id, "initialize", e);
  markInitialized(ctx);
  const auto revision = ctx.value<RequestRevision>();
  const std::string_view answered = revision && revision->negotiates ? negotiateRevision(requested) : kProtocolVersion;
  return resultResponse(id, [&](JsonWriter& w) {
    w.beginObject();
    w.key("protocolVersion").string(answered);
    writeCapabilities(w);
    w.key("serverInfo").beginObject().key("name").string(name).key("version").string(version).endObject();
    w.endObject();
  });
}

void ProtocolServer::Impl::writeCapabilities(JsonWriter& w) {
  w.key("capabilities").beginObject();
  if (hasTools()) w.key("tools").beginObject().endObject();  // list-changed false is left out
  w.endObject();
}

std::string ProtocolServer::Impl::discover(const boost::json::value& id) {
  return resultResponse(id, [&](JsonWriter& w) {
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

std::string ProtocolServer::Impl::listTools(const boost::json::value& id, const JsonNode* params, bool stateless) {
  auto cursor = readListCursor(params);
  if (!cursor) return unparseable(id, "tools/list", cursor.error());

  std::vector<ToolDefinition> definitions;
  {
    std::shared_lock lock(toolsMutex);
    definitions.reserve(tools.size());
    for (const auto& [toolName, entry] : tools) definitions.push_back(entry.definition);
  }

  auto begin = definitions.begin();
  if (!cursor->empty()) {
    auto after = decodeBase64(*cursor);
    if (!after) return errorResponse(id, rpc::kInvalidParams, after.error().message());
    begin = std::upper_bound(definitions.begin(), definitions.end(), *after,
                             [](const std::string& key, const ToolDefinition& d) { return key < d.name; });
  }
  // Tools are listed whole: no page size, so no next cursor.
  return resultResponse(id, [&](JsonWriter& w) {
    beginResult(w, stateless).key("tools").beginArray();
    for (auto it = begin; it != definitions.end(); ++it) writeToolDocument(w, *it);
    w.endArray();
    if (stateless) writeCacheHints(w);
    w.endObject();
  });
}

std::string ProtocolServer::Impl::callTool(const boost::json::value& id, const JsonNode* params,
                                           std::optional<ProtocolServer::PendingToolCall>& deferred) {
  auto call = readToolCall(params);
  if (!call) return unparseable(id, "tools/call", call.error());

  ToolHandler handler;
  {
    std::shared_lock lock(toolsMutex);
    const auto it = tools.find(call->name);
    if (it != tools.end()) handler = it->second.handler;
  }
  if (!handler) {
    return errorResponse(id, rpc::kInvalidParams, "tool '" + call->name + "' not found: tool not found");
  }
  // Run by the caller once the message's tree is gone; handle() moves the id in.
  deferred.emplace();
  deferred->handler = std::move(handler);
  deferred->call = std::move(*call);
  return {};
}

boost::asio::awaitable<std::string> ProtocolServer::Impl::runTool(const Context& ctx,
                                                                  ProtocolServer::PendingToolCall& pending) {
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
  if (!failure.empty()) co_return errorResponse(id, rpc::kInternalError, failure);
  if (reply.error) co_return errorResponse(id, rpc::kInternalError, reply.error.message());
  // A handler that returns neither result nor error answers an empty result.
  const ToolResult result = reply.result.value_or(ToolResult{});
  const bool stateless = isStateless(ctx);
  co_return resultResponse(id, [&](JsonWriter& w) { writeToolResult(w, result, stateless); });
}

ProtocolServer::ProtocolServer(std::string name, std::string version) : impl_(std::make_unique<Impl>()) {
  impl_->name = std::move(name);
  impl_->version = std::move(version);
}

ProtocolServer::~ProtocolServer() = default;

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
  }
  notifyAllSessions(std::string(kToolsListChanged));
}

boost::asio::awaitable<std::optional<std::string>> ProtocolServer::dispatch(const Context& ctx,
                                                                            std::string_view message) {
  auto answer = dispatchInline(ctx, message);
  if (answer.toolCall) co_return co_await runToolCall(ctx, *answer.toolCall);
  co_return std::move(answer.response);
}

ProtocolServer::PendingToolCall::~PendingToolCall() { releaseDeep(id); }

ProtocolServer::InlineAnswer ProtocolServer::dispatchParsed(const Context& ctx, JsonNode message) {
  return answer(ctx, std::move(message));
}

ProtocolServer::InlineAnswer ProtocolServer::dispatchInline(const Context& ctx, std::string_view message) {
  auto root = parseJson(message);
  return answer(ctx, root ? std::optional<JsonNode>(std::move(*root)) : std::nullopt);
}

ProtocolServer::InlineAnswer ProtocolServer::answer(const Context& ctx, std::optional<JsonNode> message) {
  InlineAnswer answer;
  answer.response = guardedHandle(ctx, std::move(message), answer);
  answer.deferred = answer.toolCall.has_value();
  if (answer.deferred) answer.response.reset();
  return answer;
}

boost::asio::awaitable<std::string> ProtocolServer::runToolCall(const Context& ctx, PendingToolCall& pending) {
  co_return co_await impl_->runTool(ctx, pending);
}

std::optional<std::string> ProtocolServer::guardedHandle(const Context& ctx, std::optional<JsonNode> message,
                                                         InlineAnswer& outcome) {
  // Faults are answered as values; this only guards against allocation
  // failure and the like, so that dispatch keeps its never-fails promise.
  try {
    return impl_->handle(ctx, std::move(message), outcome);
  } catch (const std::exception& e) {
    return errorResponse(boost::json::value(), rpc::kInternalError, std::string("internal error: ") + e.what());
  } catch (...) {
    return errorResponse(boost::json::value(), rpc::kInternalError, "internal error");
  }
}

Error ProtocolServer::openSession(const std::string& id, std::shared_ptr<NotificationSink> sink) {
  if (!sink) return Error("session has no notification sink");
  std::lock_guard lock(impl_->sessionsMutex);
  if (!impl_->sessions.try_emplace(id, Impl::SessionRecord{std::move(sink)}).second) {
    return Error("session " + id + " is already registered");
  }
  return {};
}

void ProtocolServer::closeSession(const std::string& id) {
  std::lock_guard lock(impl_->sessionsMutex);
  impl_->sessions.erase(id);
}

bool ProtocolServer::sessionInitialized(const std::string& id) const {
  std::lock_guard lock(impl_->sessionsMutex);
  auto it = impl_->sessions.find(id);
  return it != impl_->sessions.end() && it->second.initialized;
}

void ProtocolServer::notifyAllSessions(const std::string& method, boost::json::object params) {
  std::vector<std::shared_ptr<NotificationSink>> targets;
  {
    std::lock_guard lock(impl_->sessionsMutex);
    for (const auto& [id, record] : impl_->sessions) {
      if (record.initialized) targets.push_back(record.sink);
    }
  }
  // Offers never wait; a full queue drops the notification for that session.
  for (const auto& sink : targets) sink->offerNotification(Notification{method, params});
}

Result<std::string> writeNotification(const Notification& n) {
  JsonWriter w;
  w.beginObject();
  w.key("jsonrpc").string(kJsonRpcVersion);
  w.key("method").string(n.method);
  w.key("params").value(n.params);
  w.endObject();
  return std::move(w).take();
}

}  // namespace orvik::mcp
