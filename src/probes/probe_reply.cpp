/*
 * Builds the replies the probes share: the JSON verdict, and the refusal of a request that is not
 * a proper probe. A probe calls probeRequestFault() first and makes a verdict only when that
 * returns nullopt.
 */
#include "probes/probe_reply.hpp"

#include <string>

#include "json/quote.hpp"
#include "mcp/http/connection.hpp"

namespace orvik::probes {

namespace http = boost::beast::http;

mcp::HttpResponse probeReply(std::string_view status, std::optional<std::string_view> reason, mcp::ReplyShape shape) {
  // The presence of a reason decides the status, not its text: an empty but present reason still
  // gives 503.
  mcp::HttpResponse res{reason ? http::status::service_unavailable : http::status::ok, shape.version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  std::string& body = res.body();
  body = R"({"status":)";
  // The literal before this stops at the colon, so the quotes around the value come from
  // appendQuoted().
  json::appendQuoted(body, status, {});
  if (reason) {
    body += R"(,"reason":)";
    json::appendQuoted(body, *reason, {});
  }
  body += "}\n";
  mcp::finishReply(res, shape);
  return res;
}

std::optional<mcp::HttpResponse> probeRequestFault(const mcp::HttpRequest& req, std::string_view path,
                                                   mcp::ReplyShape shape) {
  // The method is checked before the body, so a POST with a body gets 405, not 400.
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = mcp::plainTextReply(http::status::method_not_allowed,
                                   "method not allowed: " + std::string(path) + " answers GET and HEAD", shape);
    res.set(http::field::allow, "GET, HEAD");
    return res;
  }
  if (mcp::declaresBody(req)) {
    return mcp::plainTextReply(http::status::bad_request, "bad request: " + std::string(path) + " takes no body",
                               shape);
  }
  return std::nullopt;
}

}  // namespace orvik::probes
