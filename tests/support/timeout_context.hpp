// A context that ends by itself after a time limit, so that a hanging dial or
// call in a test fails fast instead of blocking the suite.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "base/context.hpp"

namespace orvik::testsupport {

class TimeoutContext {
 public:
  explicit TimeoutContext(std::chrono::milliseconds limit);
  // Cancels the context (if still live) and joins the timer.
  ~TimeoutContext();
  TimeoutContext(const TimeoutContext&) = delete;
  TimeoutContext& operator=(const TimeoutContext&) = delete;

  const Context& ctx() const { return ctx_; }
  void cancel() const { cancel_(); }
  // True when the time limit, not cancel(), ended the context.
  bool expired() const { return expired_.load(); }

 private:
  TimeoutContext(std::pair<Context, CancelFn> ctx, std::chrono::milliseconds limit);
  Context ctx_;
  CancelFn cancel_;
  std::atomic<bool> expired_{false};
  std::thread timer_;
};

}  // namespace orvik::testsupport
