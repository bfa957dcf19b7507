// Watchdog pings for the service manager, sent only while the service's
// event loops turn: the manager restarts a service whose pings stop, so a
// loop that is stuck gets the whole service restarted, not only a process
// that died.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/error.hpp"
#include "notify/notifier.hpp"

namespace orvik::notify {

// The oldest of the event loops' latest heartbeats: a loop that turns marks
// one every so often, so the oldest falls behind when any loop stops turning.
// Called on the watchdog's thread; must not block.
using HeartbeatSource = std::function<std::chrono::steady_clock::time_point()>;

// Told of a ping that could not be sent, once for each run of failures (the
// first after a success, or the first of all). Called on the watchdog's
// thread; must not block.
using PingFailure = std::function<void(const Error&)>;

class Watchdog {
 public:
  // Sends "WATCHDOG=1" through `notifier` about every `interval / 2` (an
  // hour at most), on a thread of its own, and only when every loop has
  // marked a heartbeat since the previous ping (since the start, for the
  // first): `oldestHeartbeat()` is later than the time of that ping. When a
  // ping is due and some loop has not marked yet, it looks again every
  // `interval / 16` (50 ms at most) and pings as soon as all have: pings
  // never come closer together than half the interval. `notifier` must
  // outlive the watchdog. Fails when no thread can be made.
  static Result<std::unique_ptr<Watchdog>> start(const Notifier& notifier, std::chrono::microseconds interval,
                                                 HeartbeatSource oldestHeartbeat, PingFailure onFailure = {});

  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // Stops (stop()) and joins the thread, which ends at once.
  ~Watchdog();

  // No ping is sent once this returns: waits at most for one being sent
  // (a non-blocking send). Any thread; again does nothing.
  void stop();

 private:
  Watchdog(const Notifier& notifier, std::chrono::microseconds interval, HeartbeatSource oldestHeartbeat,
           PingFailure onFailure);
  void run(std::stop_token stop);

  const Notifier& notifier_;
  const std::chrono::steady_clock::duration cadence_;
  const std::chrono::steady_clock::duration recheck_;
  const HeartbeatSource oldestHeartbeat_;
  const PingFailure onFailure_;
  // Held while a ping is decided and sent, and by stop(): no ping follows a
  // stop.
  std::mutex mu_;
  std::condition_variable_any wake_;
  bool stopped_ = false;
  // Last: started once everything above is in place, joined first.
  std::jthread thread_;
};

}  // namespace orvik::notify
