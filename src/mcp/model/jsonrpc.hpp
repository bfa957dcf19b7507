// JSON-RPC 2.0 and MCP protocol constants, and the response envelopes that the
// endpoint writes. Every protocol number used by the endpoint lives here.
#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

namespace orvik::mcp {

inline constexpr std::string_view kJsonRpcVersion = "2.0";
// The revision the SSE form announces, whatever the client asks for (the
// Streamable HTTP endpoint negotiates its own: protocol_revision.hpp).
inline constexpr std::string_view kProtocolVersion = "2024-11-05";

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// The Streamable HTTP endpoint's own faults. -32000: of the HTTP exchange
// itself (no session header where one is needed, a response form or media
// type it cannot serve).
inline constexpr int kTransportFault = -32000;
inline constexpr int kSessionNotFound = -32001;
// Defined by revision 2026-07-28.
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kMissingClientCapability = -32021;
inline constexpr int kUnsupportedRevision = -32022;
}  // namespace rpc

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}.
// A null `id` is written as null. Object ids are written with sorted members.
std::string writeErrorResponse(const boost::json::value& id, int code, std::string_view message);

}  // namespace orvik::mcp
