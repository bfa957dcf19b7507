#include "mcp/http/oauth_discovery.hpp"

#include <array>

namespace orvik::mcp {

namespace http = boost::beast::http;

bool isOAuthDiscoveryPath(std::string_view path) {
  static constexpr std::array<std::string_view, 2> kDocuments = {"/.well-known/oauth-protected-resource",
                                                                 "/.well-known/oauth-authorization-server"};
  for (const std::string_view document : kDocuments) {
    if (path.starts_with(document) && (path.size() == document.size() || path[document.size()] == '/')) return true;
  }
  return false;
}

HttpResponse oauthDiscoveryReply(bool tokenRequired, ReplyShape shape) {
  HttpResponse res{http::status::not_found, shape.version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() =
      tokenRequired
          ? R"({"error":"not_found","error_description":"this server offers no OAuth; it takes a static bearer token"})"
          : R"({"error":"not_found","error_description":"this server offers no OAuth and needs no token"})";
  res.body() += '\n';
  finishReply(res, shape);
  return res;
}

}  // namespace orvik::mcp
