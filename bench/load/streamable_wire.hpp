// The requests the load tool sends to a Streamable HTTP endpoint, and the
// JSON-RPC message it takes out of a response body.
//
// Three forms, chosen by the options:
// - with a session (revisions 2025-03-26 to 2025-11-25): initialize without a
//   version header; every later request carries Mcp-Session-Id and
//   MCP-Protocol-Version;
// - stateless at the per-request revision (2026-07-28): no session; every
//   request carries MCP-Protocol-Version, Mcp-Method, Mcp-Name for tools/call,
//   and params._meta with the revision and the client's capabilities;
// - stateless at a session revision, for servers that run those revisions
//   without sessions: no session; every request carries MCP-Protocol-Version.
#pragma once

#include <string>
#include <string_view>

namespace orvik::load {

inline constexpr std::string_view kPerRequestRevision = "2026-07-28";

// Whether `version` is one of the revisions that negotiate a session.
bool isSessionRevision(std::string_view version);

struct StreamableForm {
  std::string authority;  // the Host header, "127.0.0.1:3000"
  std::string path = "/mcp";
  std::string protocolVersion = "2025-11-25";
  bool stateless = false;
};

// One POST of a request (id >= 0) or notification (id < 0). `params` is a JSON
// object's text or empty; `sessionId` empty sends none; `toolName` is the
// params.name of a tools/call.
std::string postRequest(const StreamableForm& form, std::string_view sessionId, long long id, std::string_view method,
                        std::string_view params, std::string_view toolName = {});

// Ends a session.
std::string deleteRequest(const StreamableForm& form, std::string_view sessionId);

// The JSON-RPC message of a response: the body itself, or for an event stream
// the data of its first message event (copied into `scratch`; empty if none).
std::string_view responseMessage(std::string_view contentType, std::string_view body, std::string& scratch);

}  // namespace orvik::load
