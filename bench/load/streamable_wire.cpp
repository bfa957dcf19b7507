/*
 * Builds HTTP/1.1 requests as plain text and picks the JSON-RPC message out of a reply.
 * postRequest completes the body first, because Content-Length needs its final size, then writes
 * request line, headers and body into one string; deleteRequest shares the header helpers. Nothing
 * is kept between calls: the form, session id and message id come from the caller.
 */
#include "load/streamable_wire.hpp"

#include <array>

#include "load/jsonrpc.hpp"
#include "load/sse_reader.hpp"

namespace orvik::load {
namespace {

constexpr std::string_view kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";

// `params` with the per-request revision's _meta member added.
std::string withMeta(std::string_view params) {
  // Works on the text without parsing it, so params must end in its closing brace and an empty
  // object must be spelled {}. For example {"a":1} becomes {"a":1,"_meta":{...}}.
  std::string out;
  if (params.empty() || params == "{}") {
    out = "{";
  } else {
    out = params.substr(0, params.size() - 1);  // drop the closing brace
    out += ',';
  }
  out += kMeta;
  out += '}';
  return out;
}

void header(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  out += value;
  out += "\r\n";
}

void requestLine(std::string& out, std::string_view verb, const StreamableForm& form) {
  out += verb;
  out += ' ';
  out += form.path;
  out += " HTTP/1.1\r\n";
  header(out, "Host", form.authority);
}

}  // namespace

bool isSessionRevision(std::string_view version) {
  constexpr std::array<std::string_view, 3> kRevisions = {"2025-03-26", "2025-06-18", "2025-11-25"};
  for (auto r : kRevisions) {
    if (version == r) return true;
  }
  return false;
}

std::string postRequest(const StreamableForm& form, std::string_view sessionId, long long id, std::string_view method,
                        std::string_view params, std::string_view toolName) {
  const bool perRequest = form.stateless && form.protocolVersion == kPerRequestRevision;
  // A named local, because requestBody is handed a view of this text.
  const std::string metaParams = perRequest ? withMeta(params) : std::string();
  const std::string body = requestBody(id, method, perRequest ? std::string_view(metaParams) : params);
  std::string out;
  out.reserve(320 + body.size());
  requestLine(out, "POST", form);
  header(out, "Content-Type", "application/json");
  header(out, "Accept", "application/json, text/event-stream");
  if (!sessionId.empty()) header(out, "Mcp-Session-Id", sessionId);
  // The revision is still being negotiated during initialize, so that request names it in no
  // header.
  if (method != "initialize") header(out, "MCP-Protocol-Version", form.protocolVersion);
  if (perRequest) {
    header(out, "Mcp-Method", method);
    if (!toolName.empty()) header(out, "Mcp-Name", toolName);
  }
  header(out, "Content-Length", std::to_string(body.size()));
  out += "\r\n";
  out += body;
  return out;
}

std::string deleteRequest(const StreamableForm& form, std::string_view sessionId) {
  std::string out;
  requestLine(out, "DELETE", form);
  header(out, "Mcp-Session-Id", sessionId);
  header(out, "MCP-Protocol-Version", form.protocolVersion);
  out += "\r\n";
  return out;
}

// The result is a view of body or scratch and lasts only while that string is unchanged. The
// prefix test also admits parameters, as in "text/event-stream; charset=utf-8".
std::string_view responseMessage(std::string_view contentType, std::string_view body, std::string& scratch) {
  if (!contentType.starts_with("text/event-stream")) return body;
  scratch.clear();
  bool found = false;
  SseReader reader;
  reader.feed(body, [&](std::string_view type, std::string_view data) {
    // The reader reports every event in the body, so the flag keeps later messages from
    // overwriting the first.
    if (found || type != "message") return;
    scratch.assign(data);
    found = true;
  });
  return scratch;
}

}  // namespace orvik::load
