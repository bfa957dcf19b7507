/*
 * Passes framed events from offering threads to the one coroutine that writes the stream. Offers
 * fill the event queue under mu_ and then post a timer cancel to the executor; nextEvent takes
 * events out and refills the queue from the waiting notifications. Finishing lets the writer drain
 * the queue first, while ending drops what is queued.
 */
#include "mcp/transport/sse/sse_session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>

#include "mcp/model/notification.hpp"
#include "mcp/transport/event_frame.hpp"

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;

constexpr auto kUse = asio::as_tuple(asio::use_awaitable);

}  // namespace

// The timer is set to the end of time, so a wait on it ends by cancellation, not by expiry.
SseSession::SseSession(std::string id, asio::any_io_executor executor, std::shared_ptr<ByteBudget> budget)
    : id_(std::move(id)),
      executor_(std::move(executor)),
      budget_(std::move(budget)),
      eventReady_(executor_, asio::steady_timer::time_point::max()) {}

bool SseSession::hasRoom(std::size_t bytes) const {
  // The min keeps the unsigned subtraction from wrapping. With 1,048,000 bytes queued, 576 are
  // left: a text of 576 fits, one of 577 does not.
  return events_.size() < kQueueCapacity && bytes <= kQueueByteCapacity - std::min(queuedBytes_, kQueueByteCapacity);
}

SseSession::Push SseSession::pushEvent(std::string& text) {
  if (!hasRoom(text.size())) return Push::NoRoom;
  StreamEvent event{std::move(text), {}};
  if (budget_ != nullptr) {
    auto hold = budget_->tryReserve(event.text.size());
    if (!hold) {
      // Given back, so that `text` is taken only when the result is Queued.
      text = std::move(event.text);
      return Push::OverBudget;
    }
    event.hold = std::move(*hold);
  }
  queuedBytes_ += event.text.size();
  events_.push(std::move(event));
  return Push::Queued;
}

void SseSession::moveWaitingNotifications() {
  while (!notifications_.empty()) {
    // The process is holding too much for slow readers: a notification is
    // then dropped, like a response offered to a full queue.
    if (pushEvent(notifications_.front()) == Push::NoRoom) return;
    notifications_.pop();
  }
}

bool SseSession::offerEvent(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (done_.load()) return false;
    moveWaitingNotifications();  // they came first
    if (pushEvent(text) != Push::Queued) return false;
  }
  wakeWriter();
  return true;
}

bool SseSession::offerNotification(const Notification& n) {
  if (done_.load()) return false;
  auto json = writeNotification(n);
  if (!json) return false;
  std::string text = messageEvent(*json);
  // Left to wait, it would stay at the front and block the notifications behind it.
  if (text.size() > kQueueByteCapacity) return false;  // could never fit
  {
    std::lock_guard lock(mu_);
    // Checked again because end sets done_ under mu_: nothing may enter the queues after it has
    // cleared them.
    if (done_.load()) return false;
    moveWaitingNotifications();
    // Earlier notifications still waiting go first, so this one joins them even if it would fit.
    if (!notifications_.empty() || pushEvent(text) == Push::NoRoom) {
      if (notifications_.size() >= kQueueCapacity) return false;
      notifications_.push(std::move(text));
      return true;  // moves on as the writer makes room
    }
  }
  wakeWriter();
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
        // Refilled under the same lock as the pop, so an empty event queue means that no
        // notification is waiting either.
        moveWaitingNotifications();
      }
    }
    if (event) co_return event;
    // Looked at only once the queue is empty, which is how finish lets queued events out first.
    if (finishing_.load()) {
      end();
      co_return std::nullopt;
    }
    // Ends with operation_aborted on a wake-up.
    co_await eventReady_.async_wait(kUse);
  }
}

void SseSession::finish() {
  finishing_.store(true);
  wakeWriter();
}

void SseSession::end() {
  {
    std::lock_guard lock(mu_);
    done_.store(true);
    events_.clear();
    queuedBytes_ = 0;
    notifications_.clear();
  }
  eventReady_.cancel();
}

void SseSession::wakeWriter() {
  // The handler's own reference keeps the session alive until it runs. With no wait pending the
  // cancel does nothing, and the writer checks the queue before it next sleeps.
  asio::post(executor_, [self = shared_from_this()] { self->eventReady_.cancel(); });
}

}  // namespace orvik::mcp
