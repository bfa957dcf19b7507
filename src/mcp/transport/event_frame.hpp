// Server-Sent Events framing of the texts the transports send.
#pragma once

#include <string>
#include <string_view>

namespace orvik::mcp {

// "event: endpoint\ndata: <url>\r\n\r\n"; the data line ends in CR LF.
std::string endpointEvent(std::string_view url);

// "event: message\ndata: <json>\n\n"; `json` is compact, one line.
std::string messageEvent(std::string_view json);
// The same, appended to `out`.
void appendMessageEvent(std::string& out, std::string_view json);

}  // namespace orvik::mcp
