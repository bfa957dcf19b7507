// /readyz: whether the service can do its job now, which is whether its
// device calls can go out (the gateway's connection can serve calls) and
// whether it is not stopping. Looking costs no device call and starts no
// connect attempt, and nothing a client sends can make it cost one.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "mcp/http/request_handler.hpp"

namespace orvik::probes {

struct ReadinessOptions {
  // Why the service's dependency cannot serve now, in a few fixed words;
  // nullopt when it can (kit::Manager::gatewayUnavailable). Called on an I/O
  // thread for each request; must not block.
  std::function<std::optional<std::string_view>()> unavailable;
};

// 200 {"status":"ready"} when the dependency can serve and the server is not
// stopping; otherwise 503 {"status":"unavailable","reason":"<why>"}, the
// reason being "stopping" once a graceful stop has begun (the answer then
// ends the connection), else the dependency's.
class ReadinessProbe final : public mcp::RequestHandler {
 public:
  explicit ReadinessProbe(ReadinessOptions options);

  boost::asio::awaitable<bool> serveRequest(mcp::HttpConnection& conn, const mcp::HttpRequest& req,
                                            const mcp::RequestTarget& target, mcp::ReplyShape shape) override;

 private:
  ReadinessOptions options_;
};

}  // namespace orvik::probes
