// What answers the requests of one route once the connection has let them
// through (HttpConnection, RouteTable).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "mcp/http/http_reply.hpp"
#include "mcp/http/http_target.hpp"

namespace orvik::mcp {

class HttpConnection;

class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Answers `req` on `conn`, on the connection's event loop; returns whether
  // the connection may serve another request. `shape` says how the reply is
  // framed and whether the connection stays open after it.
  virtual boost::asio::awaitable<bool> serveRequest(HttpConnection& conn, const HttpRequest& req,
                                                    const RequestTarget& target, ReplyShape shape) = 0;
};

}  // namespace orvik::mcp
