// One run of the load tool against an MCP server over HTTP, one thread on
// epoll. Request/response runs open --sessions sessions, set each up, then
// keep --concurrency requests in flight per session (one keep-alive POST
// connection each).
//
// --transport sse (the default): the two-endpoint form, GET /sse and POST
// /message?sessionId=…; a round trip runs from sending the POST to reading the
// response event on the session's stream. --idle opens streams that are only
// held, --stalled sessions whose streams are not read while --stall-posts
// requests fill the socket buffers and then the server's queue; at the end
// they are read back, and fewer events than posts shows that the queue filled.
//
// --transport streamable: POSTs to --path (default /mcp); a round trip is one
// POST and its whole response. With a session (the default, revision
// --protocol-version, default 2025-11-25) each session first sends initialize
// and notifications/initialized, and ends with a DELETE. --stateless sends no
// initialize and no session: at revision 2026-07-28 (the default then) each
// request carries its own version and capabilities; at a session revision it
// carries only the version header, for servers that run those without
// sessions. See streamable_wire.hpp. --fixed-reply (stateless only) is for a
// server that answers every request with the same bytes, such as a plain HTTP
// server measuring the machine's HTTP limit: a response's id is then not
// compared with its request's.
#pragma once

#include <cstdio>

#include "load/options.hpp"

namespace orvik::load {

// Runs the load the options describe and writes its figures to `out` as one
// JSON line; returns 0, or 1 when sessions failed or did not set up in time.
int runLoad(Options options, std::FILE* out);

}  // namespace orvik::load
