// The MCP protocol revisions the endpoints speak, and what a request's
// revision changes in the protocol server's answers.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace orvik::mcp {

// The stateless revision: no handshake, no session; every request names its
// revision and the client's capabilities in params._meta.
inline constexpr std::string_view kStatelessRevision = "2026-07-28";
// Revisions with an initialize handshake that the Streamable HTTP endpoint
// negotiates, newest first.
inline constexpr std::array<std::string_view, 3> kSessionRevisions = {"2025-11-25", "2025-06-18", "2025-03-26"};
// Everything the Streamable HTTP endpoint speaks, newest first, as announced
// by server/discover and in UnsupportedProtocolVersion errors.
inline constexpr std::array<std::string_view, 4> kStreamableRevisions = {"2026-07-28", "2025-11-25", "2025-06-18",
                                                                         "2025-03-26"};
// What a Streamable HTTP request without an MCP-Protocol-Version header speaks.
inline constexpr std::string_view kRevisionWithoutHeader = "2025-03-26";

// The keys of params._meta under which stateless requests carry what the
// handshake used to.
inline constexpr std::string_view kMetaProtocolVersion = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kMetaClientCapabilities = "io.modelcontextprotocol/clientCapabilities";
inline constexpr std::string_view kMetaClientInfo = "io.modelcontextprotocol/clientInfo";
inline constexpr std::string_view kMetaServerInfo = "io.modelcontextprotocol/serverInfo";

// How long a client may keep a tools listing or a discovery result: the tool
// set never changes while the service runs.
inline constexpr int kListTtlMs = 600000;

// The revision that an initialize asking for `requested` gets: the same when
// it is a handshake revision served here, else the newest.
std::string_view negotiateRevision(std::string_view requested);

bool isSessionRevision(std::string_view version);
bool isStreamableRevision(std::string_view version);

// Methods the handshake revisions serve and the stateless revision removed:
// the handshake itself, and ping (a request's own answer shows the server is
// there). A stateless request naming one is answered as an unknown method.
bool removedInStatelessRevision(std::string_view method);

// The revision a request speaks, as its transport read it; carried by the
// request's Context (ctx.value<RequestRevision>()). Requests without one are
// answered as the SSE form answers: the fixed revision, no negotiation, and
// member names read without regard to letter case, the last match counting.
// Every revision carried here forbids that: its requests are read by
// JSON-RPC's strict rules (MessageRules::strict).
struct RequestRevision {
  bool negotiates = false;  // initialize answers negotiateRevision() of what was asked
  bool stateless = false;   // results carry "resultType"; server/discover is served
  // The revision itself, one of kStreamableRevisions; empty when not known,
  // which answers tool documents in their original form.
  std::string_view version{};
};

// Whether a revision defines the tool document's "annotations" (2025-03-26
// on) and its "title" (2025-06-18 on). Revisions are dates, so they compare
// as text.
bool definesToolAnnotations(std::string_view version);
bool definesToolTitle(std::string_view version);

}  // namespace orvik::mcp
