/*
 * Answers a liveness request by comparing the age of the oldest heartbeat with the stall limit. A
 * faulty request is answered before the heartbeat is read.
 */
#include "probes/liveness_probe.hpp"

#include <string>
#include <utility>

#include "mcp/http/connection.hpp"
#include "probes/probe_reply.hpp"

namespace orvik::probes {
namespace {

// The default limit gives "over 2000 ms"; a fraction of a millisecond is cut off.
std::string stalledReason(std::chrono::steady_clock::duration limit) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  return "an event loop has not turned for over " + std::to_string(ms) + " ms";
}

}  // namespace

// options_ is declared before stalled_ and so is set first; the text is built from the stored
// limit, not from the moved-from parameter.
LivenessProbe::LivenessProbe(LivenessOptions options)
    : options_(std::move(options)), stalled_(stalledReason(options_.stallLimit)) {}

boost::asio::awaitable<bool> LivenessProbe::serveRequest(mcp::HttpConnection& conn, const mcp::HttpRequest& req,
                                                         const mcp::RequestTarget& target, mcp::ReplyShape shape) {
  // Must come before a reply is built, since both reply builders take the shape.
  if (conn.stopping()) shape.keepAlive = false;
  auto reply = probeRequestFault(req, target.path, shape);
  if (!reply) {
    const auto behind = std::chrono::steady_clock::now() - options_.oldestHeartbeat();
    // The limit itself still passes: with 2000 ms, an age of exactly 2000 ms is live and anything
    // above it is stalled.
    reply = behind <= options_.stallLimit ? probeReply("live", std::nullopt, shape)
                                          : probeReply("stalled", stalled_, shape);
  }
  if (!shape.keepAlive) co_return co_await conn.refuse(std::move(*reply));
  co_return co_await conn.write(std::move(*reply));
}

}  // namespace orvik::probes
