// Cross-origin refusal for the MCP endpoints. A browser attaches "Origin" to
// cross-site requests; without this check any web page the user opens could
// open a stream, read the session id and POST tool calls as simple requests.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::mcp {

// Decides a request that carries an "Origin" header. Allowed (nullopt) when
// the origin's host is a loopback name ("localhost", 127.0.0.0/8 or [::1]),
// or when the origin's host and port equal those of `host` (the request's
// "Host" header, port 80 when absent) and that host is an IP literal or one of
// `ownNames` (compared without regard to case). A page whose own name was
// rebound to this machine's address sends Origin equal to Host under that
// name, so equality alone proves nothing for names. Otherwise returns the
// reason to refuse it, also for "null" and for origins that do not parse.
// Requests without an "Origin" header are not for this function: they are
// always served.
std::optional<std::string> refuseOrigin(std::string_view origin, std::string_view host,
                                        std::span<const std::string> ownNames = {});

// This machine's host name and that name under ".local", in lower case
// (empty when the name cannot be read).
std::vector<std::string> machineHostNames();

}  // namespace orvik::mcp
