// What the load tool measures besides its own clock: the server's resident
// memory, and percentiles of the round trips.
#pragma once

#include <cstdint>
#include <vector>

namespace orvik::load {

// VmRSS of the process in KiB; -1 when unknown (no pid, or it is gone).
long rssKb(int pid);

// Raises the soft limit on open descriptors to the hard one: thousands of
// streams need thousands of sockets.
void raiseFileLimit();

struct Percentiles {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Sorts `v` (microseconds) in place.
Percentiles percentiles(std::vector<std::uint32_t>& v);

}  // namespace orvik::load
