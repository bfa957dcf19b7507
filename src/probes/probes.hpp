// The operator's probes, routed on the HTTP listener beside the MCP
// endpoints:
//   /livez   every event loop turns (LivenessProbe)
//   /readyz  the service can do its job now (ReadinessProbe)
// Neither asks for the access token; the Origin rule and every limit apply as
// on any path. GET and HEAD only; a body is refused unread. Both answer also
// during a graceful stop, ending the connection with their answer.
// Answering writes no log record and makes no device call.
#pragma once

#include "mcp/http/route_table.hpp"
#include "probes/liveness_probe.hpp"
#include "probes/readiness_probe.hpp"

namespace orvik::probes {

inline constexpr std::string_view kLivenessPath = "/livez";
inline constexpr std::string_view kReadinessPath = "/readyz";

class Probes {
 public:
  Probes(LivenessOptions liveness, ReadinessOptions readiness);
  Probes(const Probes&) = delete;
  Probes& operator=(const Probes&) = delete;

  // Routes /livez and /readyz to the probes, which must outlive `routes`.
  void addRoutes(mcp::RouteTable& routes);

 private:
  LivenessProbe liveness_;
  ReadinessProbe readiness_;
};

}  // namespace orvik::probes
