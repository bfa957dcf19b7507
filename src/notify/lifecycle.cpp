/*
 * Sends the service's messages through send() and orders watch() against stopping() with mu_, so
 * that a watchdog is either stopped by the stop or, coming after it, never started.
 */
#include "notify/lifecycle.hpp"

#include <algorithm>
#include <string>
#include <utility>

namespace orvik::notify {
namespace {

// A STATUS value ends at the first line break.
std::string oneLine(std::string_view text) {
  std::string line(text);
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return line;
}

}  // namespace

Lifecycle::Lifecycle(Notifier notifier, Report report) : notifier_(std::move(notifier)), report_(std::move(report)) {}

void Lifecycle::send(std::string_view message) {
  if (Error err = notifier_.send(message); err && report_) report_(err);
}

void Lifecycle::status(std::string_view text) { send("STATUS=" + oneLine(text)); }

void Lifecycle::ready(std::string_view text) { send("READY=1\nSTATUS=" + oneLine(text)); }

Lifecycle::Watching Lifecycle::watch(std::optional<std::chrono::microseconds> interval,
                                     HeartbeatSource oldestHeartbeat) {
  // A guard is returned on each path, so stopping() runs at its end even when no pings were
  // started.
  if (!interval || !notifier_.active()) return Watching(*this);
  std::lock_guard lock(mu_);
  if (stopping_ || watchdog_) return Watching(*this);
  auto started = Watchdog::start(notifier_, *interval, std::move(oldestHeartbeat), report_);
  if (started) {
    watchdog_ = std::move(*started);
  } else if (report_) {
    report_(started.error());
  }
  return Watching(*this);
}

void Lifecycle::stopping() {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    stopping_ = true;
    if (watchdog_) watchdog_->stop();
  }
  // Sent only after the watchdog's stop() has returned, and only by the first caller, since later
  // ones leave at the flag.
  send("STOPPING=1");
}

}  // namespace orvik::notify
