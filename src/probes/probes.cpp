#include "probes/probes.hpp"

#include <string>
#include <utility>

namespace orvik::probes {

Probes::Probes(LivenessOptions liveness, ReadinessOptions readiness)
    : liveness_(std::move(liveness)), readiness_(std::move(readiness)) {}

void Probes::addRoutes(mcp::RouteTable& routes) {
  // Answered from the head, without the token, also while stopping: a
  // prober holds no token, and a stop is what /readyz must report.
  constexpr mcp::RouteOptions kProbe{.needsToken = false, .readsBody = false, .servedWhileStopping = true};
  routes.add(std::string(kLivenessPath), liveness_, kProbe);
  routes.add(std::string(kReadinessPath), readiness_, kProbe);
}

}  // namespace orvik::probes
