#include "mcp/sse_session.hpp"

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

SseSession::SseSession(std::string id, asio::any_io_executor executor)
    : id_(std::move(id)),
      executor_(executor),
      eventReady_(executor, asio::steady_timer::time_point::max()),
      notificationOrRoom_(executor, asio::steady_timer::time_point::max()) {}

bool SseSession::offerNotification(Notification n) {
  {
    std::lock_guard lock(mu_);
    if (done_.load() || notifications_.size() >= kQueueCapacity) return false;
    notifications_.push_back(std::move(n));
  }
  wake(&SseSession::notificationOrRoom_);
  return true;
}

bool SseSession::offerEvent(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (done_.load() || events_.size() >= kQueueCapacity) return false;
    events_.push_back(std::move(text));
  }
  wake(&SseSession::eventReady_);
  return true;
}

asio::awaitable<std::string> SseSession::nextEvent() {
  for (;;) {
    std::optional<std::string> text;
    {
      std::lock_guard lock(mu_);
      if (!events_.empty()) {
        text = std::move(events_.front());
        events_.pop_front();
      }
    }
    if (text) {
      notificationOrRoom_.cancel();  // room for a forwarder waiting to enqueue
      co_return std::move(*text);
    }
    // Ends with operation_aborted on a wake-up; a cancellation of this
    // coroutine throws at the next co_await instead.
    co_await eventReady_.async_wait(kUse);
  }
}

asio::awaitable<void> SseSession::forwardNotifications() {
  for (;;) {
    if (done_.load()) co_return;
    std::optional<Notification> n;
    {
      std::lock_guard lock(mu_);
      if (!notifications_.empty()) {
        n = std::move(notifications_.front());
        notifications_.pop_front();
      }
    }
    if (!n) {
      co_await notificationOrRoom_.async_wait(kUse);
      continue;
    }
    auto json = writeNotification(*n);
    if (!json) continue;
    std::string text = messageEvent(*json);
    for (;;) {
      if (done_.load()) co_return;
      {
        std::lock_guard lock(mu_);
        if (events_.size() < kQueueCapacity) {
          events_.push_back(std::move(text));
          break;
        }
      }
      co_await notificationOrRoom_.async_wait(kUse);
    }
    eventReady_.cancel();  // on the executor already: wake the writer directly
  }
}

void SseSession::raiseDone() {
  std::lock_guard lock(mu_);
  done_.store(true);
  events_.clear();
  notifications_.clear();
}

void SseSession::wake(asio::steady_timer SseSession::*timer) {
  asio::post(executor_, [self = shared_from_this(), timer] { (self.get()->*timer).cancel(); });
}

}  // namespace orvik::mcp
