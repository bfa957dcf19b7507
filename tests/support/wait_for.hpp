// Polling for a condition in tests that watch another process or thread.
#pragma once

#include <chrono>
#include <thread>

namespace orvik::testsupport {

// How long a wait for something that should come at once may take before the
// test gives up: far beyond any real delay, short enough that a hang fails
// fast.
inline constexpr std::chrono::milliseconds kWaitLimit{5000};

// Polls `condition` every `interval` until it holds (true) or `limit` passes
// (false).
bool waitFor(auto condition, std::chrono::milliseconds limit = kWaitLimit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace orvik::testsupport
