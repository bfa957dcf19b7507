// What the probes answer, whatever they look at. Each answer is a small JSON
// document that tools can read and people can too:
//   {"status":"<word>"}                      when the probe passes (200)
//   {"status":"<word>","reason":"<text>"}    when it does not (503)
// with "Content-Type: application/json" and "Cache-Control: no-store".
#pragma once

#include <optional>
#include <string_view>

#include "mcp/http/http_reply.hpp"

namespace orvik::probes {

// 200 with {"status":`status`}, or 503 with `reason` beside it when there is
// one.
mcp::HttpResponse probeReply(std::string_view status, std::optional<std::string_view> reason, mcp::ReplyShape shape);

// What is wrong with a request to the probe at `path` before the probe looks
// at anything: a method other than GET or HEAD gets 405 with "Allow: GET,
// HEAD", a request that carries a body 400 (its body is not read). nullopt
// for a proper probe request.
std::optional<mcp::HttpResponse> probeRequestFault(const mcp::HttpRequest& req, std::string_view path,
                                                   mcp::ReplyShape shape);

}  // namespace orvik::probes
