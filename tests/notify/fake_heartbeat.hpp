// A heartbeat source the test drives: it advances (every read is a fresh
// mark, as from loops that turn) or stalls (every read repeats the last mark,
// as from a loop that stopped), and counts its reads.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>

#include "notify/watchdog.hpp"

namespace orvik::notify::testing {

class FakeHeartbeat {
 public:
  using Clock = std::chrono::steady_clock;

  HeartbeatSource source() {
    return [this] {
      std::lock_guard lock(mu_);
      if (!stalled_) last_ = Clock::now();
      ++(stalled_ ? stalledReads_ : reads_);
      return last_;
    };
  }
  void stall() {
    std::lock_guard lock(mu_);
    stalled_ = true;
    stalledReads_ = 0;
  }
  void resume() {
    std::lock_guard lock(mu_);
    stalled_ = false;
  }
  // Reads since the last stall() that found it stalled.
  std::size_t stalledReads() const {
    std::lock_guard lock(mu_);
    return stalledReads_;
  }
  std::size_t reads() const {
    std::lock_guard lock(mu_);
    return reads_ + stalledReads_;
  }

 private:
  mutable std::mutex mu_;
  bool stalled_ = false;
  Clock::time_point last_{};
  std::size_t reads_ = 0;
  std::size_t stalledReads_ = 0;
};

}  // namespace orvik::notify::testing
