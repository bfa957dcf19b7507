/*
 * Runs one thread that sleeps until a ping is due, asks for the oldest heartbeat, and then either
 * pings or looks again shortly. start() builds the object completely before it launches run(). The
 * mutex is held except while waiting, so stop() and a ping exclude each other; the two callbacks
 * run under it and must not call stop().
 */
#include "notify/watchdog.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orvik::notify {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Pinging more often than asked is allowed: the cadence is kept within
// bounds that neither spin nor overflow the clock.
Clock::duration cadenceFor(microseconds interval) {
  // 30 s gives a ping every 15 s; an interval of 1 µs, zero or less gives 1 ms.
  return std::clamp(interval / 2, microseconds(milliseconds(1)), microseconds(std::chrono::hours(1)));
}

// 400 ms gives 25 ms; 30 s would give 1.875 s and is cut to 50 ms.
Clock::duration recheckFor(microseconds interval) {
  return std::clamp(interval / 16, microseconds(milliseconds(1)), microseconds(milliseconds(50)));
}

}  // namespace

Watchdog::Watchdog(const Notifier& notifier, std::chrono::microseconds interval, HeartbeatSource oldestHeartbeat,
                   PingFailure onFailure)
    : notifier_(notifier),
      cadence_(cadenceFor(interval)),
      recheck_(recheckFor(interval)),
      oldestHeartbeat_(std::move(oldestHeartbeat)),
      onFailure_(std::move(onFailure)) {}

Result<std::unique_ptr<Watchdog>> Watchdog::start(const Notifier& notifier, std::chrono::microseconds interval,
                                                  HeartbeatSource oldestHeartbeat, PingFailure onFailure) {
  std::unique_ptr<Watchdog> dog(new Watchdog(notifier, interval, std::move(oldestHeartbeat), std::move(onFailure)));
  try {
    // The thread keeps a plain pointer, which stays valid when the unique_ptr is moved, since the
    // object itself stays where it is.
    dog->thread_ = std::jthread([self = dog.get()](std::stop_token stop) { self->run(std::move(stop)); });
  } catch (const std::system_error& e) {
    return Error(std::string("watchdog thread: ") + e.what());
  }
  return dog;
}

// The thread, declared last, is joined before the members it uses go.
Watchdog::~Watchdog() { stop(); }

void Watchdog::stop() {
  {
    // Setting the flag under the lock keeps the change from falling between the waiter's check and
    // its sleep, where the wake-up would be lost.
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void Watchdog::run(std::stop_token stop) {
  auto lastPing = Clock::now();
  auto due = lastPing + cadence_;
  bool failing = false;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait_until(lock, stop, due, [&] { return stopped_; });
    if (stop.stop_requested() || stopped_) return;
    // With a 400 ms interval and a ping at 0, the check at 200 fails if a loop last marked at 0.
    // If it marks at 210, the check at 225 pings, and the next is due at 425.
    if (oldestHeartbeat_() <= lastPing) {
      due = Clock::now() + recheck_;  // some loop has not marked since
      continue;
    }
    // Taken before sending, so a heartbeat marked during the send counts for the next ping.
    // Counting from now, not from the old due time, keeps a late ping from being followed by an
    // early one.
    lastPing = Clock::now();
    due = lastPing + cadence_;
    const Error err = notifier_.send("WATCHDOG=1");
    // For failure, failure, success, failure, the first and the fourth are reported.
    if (err && !failing && onFailure_) onFailure_(err);
    failing = static_cast<bool>(err);
  }
}

}  // namespace orvik::notify
