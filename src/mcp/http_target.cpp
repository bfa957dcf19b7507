/*
 * Splits a request target into its decoded path and its first sessionId parameter, trying the
 * origin form ("/a?b=c") before an absolute URI.
 */
#include "mcp/http_target.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvik::mcp {

std::optional<RequestTarget> parseTarget(std::string_view target) {
  auto u = boost::urls::parse_origin_form(target);
  if (!u) u = boost::urls::parse_absolute_uri(target);
  if (!u) return std::nullopt;
  RequestTarget out;
  out.path = u->path();
  for (auto param : u->params()) {
    if (param.key != "sessionId") continue;
    out.sessionId = param.value;
    break;
  }
  return out;
}

}  // namespace orvik::mcp
