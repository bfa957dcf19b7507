/*
 * Answers a readiness request from the server's stopping state and the dependency's own account of
 * itself, with a reason whenever it is not ready.
 */
#include "probes/readiness_probe.hpp"

#include <utility>

#include "mcp/http/connection.hpp"
#include "probes/probe_reply.hpp"

namespace orvik::probes {

ReadinessProbe::ReadinessProbe(ReadinessOptions options) : options_(std::move(options)) {}

boost::asio::awaitable<bool> ReadinessProbe::serveRequest(mcp::HttpConnection& conn, const mcp::HttpRequest& req,
                                                          const mcp::RequestTarget& target, mcp::ReplyShape shape) {
  // Read once, so that the reason and the end of the connection agree even if a stop begins while
  // the reply is being made.
  const bool stopping = conn.stopping();
  if (stopping) shape.keepAlive = false;
  auto reply = probeRequestFault(req, target.path, shape);
  if (!reply) {
    // While stopping, the dependency is not asked. The view does not own its text, which must last
    // until probeReply() has written it into the body.
    const auto why = stopping ? std::optional<std::string_view>("stopping") : options_.unavailable();
    reply = probeReply(why ? "unavailable" : "ready", why, shape);
  }
  if (!shape.keepAlive) co_return co_await conn.refuse(std::move(*reply));
  co_return co_await conn.write(std::move(*reply));
}

}  // namespace orvik::probes
