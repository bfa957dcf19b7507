// What the service tells its manager over its life, in the order the manager
// reads it: STATUS lines while it starts, READY=1 once it serves, watchdog
// pings while it serves, STOPPING=1 when a stop begins and no ping after
// that. A message that cannot be sent is reported, never fatal: the service
// serves all the same.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "notify/notifier.hpp"
#include "notify/watchdog.hpp"

namespace orvik::notify {

class Lifecycle {
 public:
  // Told of a message that could not be sent (a failing run of watchdog
  // pings once), or of a watchdog that could not start. Any thread; must
  // not block.
  using Report = std::function<void(const Error&)>;

  // Over an inactive notifier nothing is sent and no thread is started.
  explicit Lifecycle(Notifier notifier, Report report = {});
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;
  ~Lifecycle() = default;

  // Whether a manager listens (NOTIFY_SOCKET was given).
  bool active() const { return notifier_.active(); }

  // "STATUS=<text>": what the service is doing, on one line (line breaks in
  // `text` become spaces).
  void status(std::string_view text);
  // "READY=1" with "STATUS=<text>", in one message.
  void ready(std::string_view text);
  // While it lives, the watchdog's pings go on; when it goes, the service
  // is stopping (stopping()), so the pings end before whatever the heartbeat
  // source reads. Neither copied nor moved.
  class Watching {
   public:
    explicit Watching(Lifecycle& lifecycle) : lifecycle_(lifecycle) {}
    Watching(const Watching&) = delete;
    Watching& operator=(const Watching&) = delete;
    ~Watching() { lifecycle_.stopping(); }

   private:
    Lifecycle& lifecycle_;
  };

  // Starts the watchdog's pings (Watchdog) with `interval` over
  // `oldestHeartbeat`, when the manager asked for them (an interval is set)
  // and nothing has stopped yet. Once; the pings end with what it returns.
  [[nodiscard]] Watching watch(std::optional<std::chrono::microseconds> interval, HeartbeatSource oldestHeartbeat);
  // Ends the pings, then "STOPPING=1". Any thread; returns at once but for a
  // ping being sent; again does nothing.
  void stopping();

 private:
  void send(std::string_view message);

  const Notifier notifier_;
  const Report report_;
  // The watchdog's start against a stop on another thread.
  std::mutex mu_;
  bool stopping_ = false;
  // Last: its thread, which reports through report_, ends first.
  std::unique_ptr<Watchdog> watchdog_;
};

}  // namespace orvik::notify
