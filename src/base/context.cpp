#include "base/context.hpp"

#include <condition_variable>
#include <mutex>

namespace orvik {
namespace detail {

struct ContextState {
  std::stop_source source;
  // Cancels this context when the parent's ends; unregisters when this state
  // dies. Its callback holds this state only while cancelling it, so dropping
  // the last copy of a context never waits for that context's callbacks.
  CancelRegistration parentLink;
};

}  // namespace detail

void CancelFn::operator()() const {
  if (state_) state_->source.request_stop();
}

Context Context::background() { return Context(nullptr); }

std::pair<Context, CancelFn> Context::withCancel() const {
  auto child = std::make_shared<detail::ContextState>();
  if (state_) {
    std::weak_ptr<detail::ContextState> weak = child;
    child->parentLink = onCancel([weak] {
      // When this holds the last reference, the state (and this callback's
      // registration) dies here, on the thread running it: that does not wait.
      if (auto c = weak.lock()) c->source.request_stop();
    });
  }
  Context c = *this;
  c.state_ = child;
  return {std::move(c), CancelFn(child)};
}

bool Context::cancelled() const { return state_ && state_->source.stop_requested(); }

Error Context::err() const { return cancelled() ? Error(kContextCanceled, kCanceledCode) : Error(); }

bool Context::waitFor(std::chrono::nanoseconds timeout) const {
  std::mutex mu;
  std::condition_variable cv;
  if (!state_) {
    // Never cancelled: only the timeout can end the wait.
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout, [] { return false; });
    return false;
  }
  const std::stop_token token = state_->source.get_token();
  // Registered before `lock` is taken (it runs at once when the context has
  // ended) and unregistered after it is released.
  const std::stop_callback wake(token, [&] {
    std::lock_guard hold(mu);
    cv.notify_all();
  });
  std::unique_lock lock(mu);
  return cv.wait_for(lock, timeout, [&] { return token.stop_requested(); });
}

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  if (!state_ || !fn) return {};
  return CancelRegistration(std::make_unique<CancelRegistration::Callback>(state_->source.get_token(), std::move(fn)));
}

}  // namespace orvik
