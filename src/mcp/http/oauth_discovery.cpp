/*
 * Tells clients that look for OAuth metadata that there is none. One stateless handler is
 * registered for every discovery path, and its 404 varies only in whether the text asks for a
 * static bearer token.
 */
#include "mcp/http/oauth_discovery.hpp"

#include <string>

#include "mcp/http/connection.hpp"
#include "mcp/http/oauth_paths.hpp"

namespace orvik::mcp {
namespace {

namespace http = boost::beast::http;

class OAuthDiscovery final : public RequestHandler {
 public:
  boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest&, const RequestTarget&,
                                            ReplyShape shape) override {
    // The connection is asked at each request whether a token is wanted, which lets one shared
    // handler serve differently configured servers.
    co_return co_await conn.write(oauthDiscoveryReply(conn.tokenRequired(), shape));
  }
};

}  // namespace

void addOAuthDiscoveryRoutes(RouteTable& routes) {
  // Holds nothing: one for every table.
  static OAuthDiscovery discovery;
  constexpr RouteOptions kFromHeadWithoutToken{.needsToken = false, .readsBody = false};
  // isOAuthDiscoveryPath reads the same list, so a path added there is both routed here and
  // classified as discovery.
  for (std::string_view path : kOAuthDiscoveryPaths)
    routes.addTree(std::string(path), discovery, kFromHeadWithoutToken);
}

HttpResponse oauthDiscoveryReply(bool tokenRequired, ReplyShape shape) {
  HttpResponse res{http::status::not_found, shape.version};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.body() =
      tokenRequired
          ? R"({"error":"not_found","error_description":"this server offers no OAuth; it takes a static bearer token"})"
          : R"({"error":"not_found","error_description":"this server offers no OAuth and needs no token"})";
  // Appended after the choice so that both texts end in a newline.
  res.body() += '\n';
  finishReply(res, shape);
  return res;
}

}  // namespace orvik::mcp
