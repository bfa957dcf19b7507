// The endpoint event's URL of the SSE form.
#pragma once

#include <string>
#include <string_view>

namespace orvik::mcp {

// "<messagePath>?sessionId=<id>": no scheme or host, clients resolve it
// against the stream's URL.
std::string messageUrl(std::string_view messagePath, std::string_view sessionId);

}  // namespace orvik::mcp
