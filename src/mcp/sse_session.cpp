/*
 * Carries events from any thread to the coroutine that writes one stream. Notifications wait in a
 * queue of their own until forward() frames them into events_, which offerEvent also fills
 * directly and nextEvent drains. mu_ guards both queues and the byte count, while the two timers
 * serve purely as wake-up signals. Each waiter checks its queue before it sleeps, so a cancel that
 * finds nobody waiting does no harm.
 */
#include "mcp/sse_session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "mcp/protocol_server.hpp"
#include "mcp/sse_message.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

}  // namespace

SseSession::SseSession(std::string id, asio::any_io_executor executor, ByteBudget* budget)
    : id_(std::move(id)),
      executor_(executor),
      budget_(budget),
      eventReady_(executor, asio::steady_timer::time_point::max()),
      notificationOrRoom_(executor, asio::steady_timer::time_point::max()) {}

bool SseSession::offerNotification(Notification n) {
  {
    std::lock_guard lock(mu_);
    if (done_.load() || notifications_.size() >= kQueueCapacity) return false;
    notifications_.push(std::move(n));
  }
  wake(&SseSession::notificationOrRoom_);
  return true;
}

// Comparing with the space left avoids adding sizes that could overflow, and std::min keeps the
// subtraction from wrapping. With 1,048,000 bytes queued, 576 more fit but 577 do not.
bool SseSession::hasRoom(std::size_t bytes) const {
  return events_.size() < kQueueCapacity && bytes <= kQueueByteCapacity - std::min(queuedBytes_, kQueueByteCapacity);
}

bool SseSession::offerEvent(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (done_.load() || !hasRoom(text.size())) return false;
    StreamEvent event{std::move(text), {}};
    if (budget_ != nullptr) {
      auto hold = budget_->tryReserve(event.text.size());
      if (!hold) return false;
      event.hold = std::move(*hold);
    }
    queuedBytes_ += event.text.size();
    events_.push(std::move(event));
  }
  wake(&SseSession::eventReady_);
  return true;
}

asio::awaitable<std::optional<StreamEvent>> SseSession::nextEvent() {
  for (;;) {
    if (done_.load()) co_return std::nullopt;
    std::optional<StreamEvent> event;
    {
      std::lock_guard lock(mu_);
      if (!events_.empty()) {
        event = events_.pop();
        queuedBytes_ -= event->text.size();
      }
    }
    if (event) {
      notificationOrRoom_.cancel();  // room for a forwarder waiting to enqueue
      co_return event;
    }
    // Tested only once the queue is found empty, so events queued before finish() still go out.
    if (finishing_.load()) {
      end();
      co_return std::nullopt;
    }
    // Ends with operation_aborted on a wake-up.
    co_await eventReady_.async_wait(kUse);
  }
}

void SseSession::startForwarder() { forward(); }

void SseSession::forward() {
  for (;;) {
    if (done_.load()) return;  // ends the task: nothing waits any more
    if (!held_) {
      std::optional<Notification> n;
      {
        std::lock_guard lock(mu_);
        if (!notifications_.empty()) n = notifications_.pop();
      }
      if (!n) break;
      auto json = writeNotification(*n);
      if (!json) continue;  // cannot be serialised: dropped
      held_ = messageEvent(*json);
      if (held_->size() > kQueueByteCapacity) {
        held_.reset();  // could never fit: dropped
        continue;
      }
    }
    {
      std::lock_guard lock(mu_);
      // held_ keeps its text across the wait, so the next turn retries this notification before
      // taking a newer one and their order is preserved.
      if (!hasRoom(held_->size())) break;  // wait for room
      StreamEvent event{std::move(*held_), {}};
      if (budget_ != nullptr) {
        auto hold = budget_->tryReserve(event.text.size());
        if (!hold) {
          // The process is holding too much for slow readers: this
          // notification is dropped like a response offered to a full queue.
          held_.reset();
          continue;
        }
        event.hold = std::move(*hold);
      }
      queuedBytes_ += event.text.size();
      events_.push(std::move(event));
    }
    held_.reset();
    eventReady_.cancel();  // on the executor already: wake the writer directly
  }
  // The handler owns a reference, so the session lives at least until this wait is cancelled. Its
  // error code is ignored because the next turn reads done_ itself.
  notificationOrRoom_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->forward(); });
}

void SseSession::finish() {
  finishing_.store(true);
  wake(&SseSession::eventReady_);
}

void SseSession::end() {
  raiseDone();
  eventReady_.cancel();
  notificationOrRoom_.cancel();
}

void SseSession::raiseDone() {
  std::lock_guard lock(mu_);
  // Set under mu_, where the offers test it: an offer either queues before this and is cleared
  // below, or sees the flag and is refused.
  done_.store(true);
  events_.clear();
  queuedBytes_ = 0;
  notifications_.clear();
}

void SseSession::wake(asio::steady_timer SseSession::*timer) {
  // The captured reference keeps the session alive until the posted cancel has run.
  asio::post(executor_, [self = shared_from_this(), timer] { (self.get()->*timer).cancel(); });
}

}  // namespace orvik::mcp
