/*
 * Answers a metrics scrape: addRoute registers the handler, serveRequest turns away other methods
 * and declared bodies, and metricsReply wraps freshly rendered text in a 200. Each outcome is one
 * reply, and the result of writing it becomes serveRequest's own.
 */
#include "mcp/http/metrics_route.hpp"

#include <utility>

#include "mcp/http/connection.hpp"
#include "metrics/exposition.hpp"

namespace orvik::mcp {

namespace http = boost::beast::http;

HttpResponse metricsReply(std::string text, ReplyShape shape) {
  HttpResponse res{http::status::ok, shape.version};
  res.set(http::field::content_type, metrics::kContentType);
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  res.body() = std::move(text);
  finishReply(res, shape);
  return res;
}

boost::asio::awaitable<bool> MetricsRoute::serveRequest(HttpConnection& conn, const HttpRequest& req,
                                                        const RequestTarget&, ReplyShape shape) {
  // The method is checked before the body, so a POST with a body gets 405, not 400.
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    auto res = plainTextReply(http::status::method_not_allowed, "Method not allowed", shape);
    res.set(http::field::allow, "GET, HEAD");
    co_return co_await conn.write(std::move(res));
  }
  if (declaresBody(req)) {
    co_return co_await conn.write(
        plainTextReply(http::status::bad_request, "bad request: /metrics takes no body", shape));
  }
  // render_ runs only past both checks, so a refused request costs no rendering; a HEAD renders
  // just as a GET does.
  co_return co_await conn.write(metricsReply(render_(), shape));
}

void MetricsRoute::addRoute(RouteTable& routes) {
  routes.add(std::string(kMetricsPath), *this, {.needsToken = true, .readsBody = false});
}

}  // namespace orvik::mcp
