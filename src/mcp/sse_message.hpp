// The texts the SSE transport writes and reads: event framing, session ids
// and the message taken from a POST body.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvik::mcp {

// "event: endpoint\ndata: <url>\r\n\r\n"; the data line ends in CR LF.
std::string endpointEvent(std::string_view url);

// "event: message\ndata: <json>\n\n"; `json` is compact, one line.
std::string messageEvent(std::string_view json);

// "<messagePath>?sessionId=<id>": no scheme or host, clients resolve it
// against the stream's URL.
std::string messageUrl(std::string_view messagePath, std::string_view sessionId);

// A random version-4 UUID in lower case (36 characters) drawn from the
// operating system's secure random source. Throws when that source fails.
std::string newSessionId();

// The bytes of the first JSON value in `body`, without surrounding white
// space; what follows the value is not examined. nullopt when the body holds
// no complete, well-formed value (also when it is empty).
std::optional<std::string_view> firstJsonValue(std::string_view body);

}  // namespace orvik::mcp
