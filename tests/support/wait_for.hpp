// Polling for a condition in tests that watch another process or thread.
#pragma once

#include <chrono>
#include <thread>

namespace orvik::testsupport {

// Polls `condition` every `interval` until it holds (true) or `limit` passes
// (false).
bool waitFor(auto condition, std::chrono::milliseconds limit,
             std::chrono::milliseconds interval = std::chrono::milliseconds(50)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

}  // namespace orvik::testsupport
