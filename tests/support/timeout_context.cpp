/*
 * Cancels a context from a timer thread once the limit passes, marking it expired first.
 */
#include "support/timeout_context.hpp"

namespace orvik::testsupport {

TimeoutContext::TimeoutContext(std::chrono::milliseconds limit)
    : TimeoutContext(Context::background().withCancel(), limit) {}

TimeoutContext::TimeoutContext(std::pair<Context, CancelFn> ctx, std::chrono::milliseconds limit)
    : ctx_(std::move(ctx.first)), cancel_(std::move(ctx.second)) {
  timer_ = std::thread([this, limit] {
    if (!ctx_.waitFor(limit)) {
      expired_ = true;
      cancel_();
    }
  });
}

TimeoutContext::~TimeoutContext() {
  // Ends the timer's wait early, so that join() doesn't sit out the limit.
  cancel_();
  timer_.join();
}

}  // namespace orvik::testsupport
