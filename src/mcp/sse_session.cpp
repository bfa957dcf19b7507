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
    notifications_.push(std::move(n));
  }
  wake(&SseSession::notificationOrRoom_);
  return true;
}

bool SseSession::offerEvent(std::string text) {
  {
    std::lock_guard lock(mu_);
    if (done_.load() || events_.size() >= kQueueCapacity) return false;
    events_.push(std::move(text));
  }
  wake(&SseSession::eventReady_);
  return true;
}

asio::awaitable<std::optional<std::string>> SseSession::nextEvent() {
  for (;;) {
    if (done_.load()) co_return std::nullopt;
    std::optional<std::string> text;
    {
      std::lock_guard lock(mu_);
      if (!events_.empty()) text = events_.pop();
    }
    if (text) {
      notificationOrRoom_.cancel();  // room for a forwarder waiting to enqueue
      co_return text;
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
    }
    {
      std::lock_guard lock(mu_);
      if (events_.size() >= kQueueCapacity) break;  // wait for room
      events_.push(std::move(*held_));
    }
    held_.reset();
    eventReady_.cancel();  // on the executor already: wake the writer directly
  }
  notificationOrRoom_.async_wait([self = shared_from_this()](const boost::system::error_code&) { self->forward(); });
}

void SseSession::end() {
  raiseDone();
  eventReady_.cancel();
  notificationOrRoom_.cancel();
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
