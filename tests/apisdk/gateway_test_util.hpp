// Helpers shared by the gateway tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "apisdk/gateway.hpp"
#include "support/box_sim.hpp"
#include "support/timeout_context.hpp"

namespace orvik::apisdk {

using namespace std::chrono_literals;

// Limit of every dial and call in these tests; none should come near it.
inline constexpr auto kLimit = 10s;

// True once the sim has logged `count` calls whose line contains `text`.
inline bool waitForCalls(const testsupport::BoxSim& sim, const std::string& text, std::size_t count = 1) {
  auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    std::size_t seen = 0;
    for (const auto& line : sim.calls()) seen += line.find(text) != std::string::npos;
    if (seen >= count) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The error of `result`, or a marker error when it unexpectedly succeeded.
template <class T>
Error errorOf(const Result<T>& result) {
  return result ? Error("unexpected success") : result.error();
}

}  // namespace orvik::apisdk
