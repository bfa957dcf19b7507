// /livez: whether the process can serve at all, which is whether every event
// loop of the HTTP server still turns. Nothing else is looked at: a gateway
// that is down does not make the process one to restart.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "mcp/http/request_handler.hpp"

namespace orvik::probes {

// How far behind the oldest loop's heartbeat may fall before /livez fails:
// eight heartbeat periods (mcp::HttpServer::kHeartbeatPeriod, 250 ms), long
// enough that a busy but healthy loop on a loaded machine is not taken for a
// stuck one, short enough for a supervisor that asks every few seconds.
inline constexpr std::chrono::milliseconds kStallLimit{2000};

struct LivenessOptions {
  // The oldest of the loops' latest heartbeats (HttpServer::oldestHeartbeat).
  // Called on an I/O thread for each request; must not block.
  std::function<std::chrono::steady_clock::time_point()> oldestHeartbeat;
  std::chrono::steady_clock::duration stallLimit = kStallLimit;
};

// 200 {"status":"live"} while the oldest heartbeat is within the stall
// limit; 503 {"status":"stalled","reason":"an event loop has not turned for
// over <limit>"} otherwise. A request on a loop that is stuck is not
// answered at all, which a prober counts as failed as well. Once the server
// is stopping, the answer ends the connection.
class LivenessProbe final : public mcp::RequestHandler {
 public:
  explicit LivenessProbe(LivenessOptions options);

  boost::asio::awaitable<bool> serveRequest(mcp::HttpConnection& conn, const mcp::HttpRequest& req,
                                            const mcp::RequestTarget& target, mcp::ReplyShape shape) override;

 private:
  LivenessOptions options_;
  std::string stalled_;  // the reason, with the limit in it
};

}  // namespace orvik::probes
