/*
 * Reads a process's memory and thread count from /proc, lifts the descriptor limit and reduces
 * round-trip samples to percentiles, with no state shared between the three.
 */
#include "load/measure.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

namespace orvik::load {

ProcessStatus processStatus(int pid) {
  ProcessStatus st;
  if (pid <= 0) return st;
  // If the file cannot be opened the first getline fails, and a field whose line is absent keeps
  // its -1.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) {
      st.rssKb = std::atol(line.c_str() + 6);
    } else if (line.starts_with("Threads:")) {
      st.threads = std::atol(line.c_str() + 8);
    }
  }
  return st;
}

void raiseFileLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

Percentiles percentiles(std::vector<std::uint32_t>& v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  // The rank q * (n - 1) is cut to a whole index, without interpolation: ten samples give index 4
  // for p50 and index 8 for both p90 and p99.
  auto at = [&](double q) {
    return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
  };
  p.p50 = at(0.50);
  p.p90 = at(0.90);
  p.p99 = at(0.99);
  p.max = static_cast<double>(v.back());
  return p;
}

}  // namespace orvik::load
