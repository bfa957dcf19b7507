// Which handler answers a request, by its path, and what the connection does
// for that path before it hands the request over: whether it asks for the
// access token, whether it reads the body, whether it takes the request once
// a stop has begun. Filled before serving, then only read, from every loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http/request_handler.hpp"

namespace orvik::mcp {

// What the connection does for a route's requests. The defaults are those of
// an endpoint that serves clients.
struct RouteOptions {
  // When a token is set up (ConnectionRules::accessToken), a request without
  // it gets 401, unread, and is not handed over.
  bool needsToken = true;
  // The body is read under the body limit, its time limit and the request
  // budget, and the request is counted as being served (a graceful stop
  // waits for it) while the handler answers it. Otherwise the request is
  // answered from its head alone and is not counted: a body is never read,
  // and the connection closes after the answer (`shape` says so), whatever
  // the handler returns, so that nothing of the body is taken for a request.
  bool readsBody = true;
  // Handed over also once a graceful stop has begun, when every other
  // request gets 503 "server busy: shutting down"; the handler sees the stop
  // (HttpConnection::stopping) and should end the connection with its answer.
  // Only for a route that reads no body.
  bool servedWhileStopping = false;
};

struct Route {
  RequestHandler* handler = nullptr;
  RouteOptions options;
};

class RouteTable {
 public:
  // Routes requests for exactly `path` (percent-decoded, without the query)
  // to `handler`, which must outlive the table. Throws std::logic_error when
  // `path` is routed already or does not begin with "/", or when the options
  // do not go together (servedWhileStopping with readsBody): a wiring fault.
  void add(std::string path, RequestHandler& handler, RouteOptions options = {});
  // The same for `path` alone and every path below it: "/a" takes "/a" and
  // "/a/b", not "/ab".
  void addTree(std::string path, RequestHandler& handler, RouteOptions options = {});
  // Routes every path that no other route takes; without one, such paths
  // get 404. (A target that does not parse gets 400 whatever the table.)
  // Throws as add() does when there is one already.
  void addFallback(RequestHandler& handler, RouteOptions options = {});

  // The route for a percent-decoded path: the exact one, else the longest
  // tree that holds it, else the fallback; nullptr when there is none.
  const Route* find(std::string_view path) const;

 private:
  struct Entry {
    std::string path;
    bool tree = false;
    Route route;
  };
  void insert(Entry entry);

  std::vector<Entry> entries_;
  std::optional<Route> fallback_;
};

}  // namespace orvik::mcp
