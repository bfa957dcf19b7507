// What the load tool measures besides its own clock: the server's resident
// memory and threads, and percentiles of the round trips.
#pragma once

#include <cstdint>
#include <vector>

namespace orvik::load {

// VmRSS in KiB and the thread count of a process; -1 each when unknown (no
// pid, or it is gone).
struct ProcessStatus {
  long rssKb = -1;
  long threads = -1;
};
ProcessStatus processStatus(int pid);

// Raises the soft limit on open descriptors to the hard one: thousands of
// streams need thousands of sockets.
void raiseFileLimit();

struct Percentiles {
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
};

// Sorts `v` (microseconds) in place.
Percentiles percentiles(std::vector<std::uint32_t>& v);

}  // namespace orvik::load
