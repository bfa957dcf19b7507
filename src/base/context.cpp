#include "base/context.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace orvik {
namespace detail {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> cancelled{false};
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  CancelRegistration parent_link;  // unregisters from the parent when this state dies

  void cancel() {
    std::map<std::uint64_t, std::function<void()>> fire;
    {
      std::lock_guard lock(mu);
      if (cancelled.exchange(true)) return;
      fire.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : fire) fn();
  }
};

}  // namespace detail

void CancelFn::operator()() const {
  if (state_) state_->cancel();
}

CancelRegistration::CancelRegistration(CancelRegistration&& o) noexcept
    : state_(std::move(o.state_)), id_(std::exchange(o.id_, 0)) {}

CancelRegistration& CancelRegistration::operator=(CancelRegistration&& o) noexcept {
  if (this != &o) {
    CancelRegistration old(std::move(*this));
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

CancelRegistration::~CancelRegistration() {
  if (id_ == 0) return;
  if (auto s = state_.lock()) {
    std::lock_guard lock(s->mu);
    s->callbacks.erase(id_);
  }
}

Context Context::background() { return Context(nullptr); }

std::pair<Context, CancelFn> Context::withCancel() const {
  auto child = std::make_shared<detail::ContextState>();
  if (state_) {
    std::weak_ptr<detail::ContextState> weak = child;
    child->parent_link = onCancel([weak] {
      if (auto c = weak.lock()) c->cancel();
    });
  }
  Context c = *this;
  c.state_ = child;
  return {std::move(c), CancelFn(child)};
}

bool Context::cancelled() const { return state_ && state_->cancelled.load(); }

Error Context::err() const { return cancelled() ? Error(kContextCanceled, kCanceledCode) : Error(); }

bool Context::waitFor(std::chrono::nanoseconds timeout) const {
  if (!state_) {
    // Never cancelled: only the timeout can end the wait.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, timeout, [] { return false; });
    return false;
  }
  std::unique_lock lock(state_->mu);
  return state_->cv.wait_for(lock, timeout, [&] { return state_->cancelled.load(); });
}

CancelRegistration Context::onCancel(std::function<void()> fn) const {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load()) {
      auto id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return CancelRegistration(state_, id);
    }
  }
  fn();
  return {};
}

}  // namespace orvik
