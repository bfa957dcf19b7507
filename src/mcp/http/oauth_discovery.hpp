// Clients that support OAuth look for its metadata before anything else
// (RFC 9728's protected-resource document, RFC 8414's authorization-server
// document). This server offers no OAuth; it takes a static bearer token
// when one is set up. The discovery paths are answered so, without the token.
#pragma once

#include "mcp/http/http_reply.hpp"
#include "mcp/http/route_table.hpp"

namespace orvik::mcp {

// Routes "/.well-known/oauth-protected-resource" and
// "/.well-known/oauth-authorization-server", alone or followed by "/" and the
// path of a resource ("/.well-known/oauth-protected-resource/mcp"), to
// oauthDiscoveryReply: without the token, from the head alone (a body is left
// unread and the connection closes after the answer).
void addOAuthDiscoveryRoutes(RouteTable& routes);

// 404 with a small JSON body saying that there is no OAuth here, and whether
// a token is wanted.
HttpResponse oauthDiscoveryReply(bool tokenRequired, ReplyShape shape);

}  // namespace orvik::mcp
