// The source of "now" for record timestamps, backup names and backup ages.
// Injected so that tests can rotate at a chosen instant without sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace orvik::zlog {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline Clock systemClock() {
  return [] { return std::chrono::system_clock::now(); };
}

}  // namespace orvik::zlog
