// One open event stream: its id, its two bounded queues and the signals that
// wake the stream's writer and its notification forwarder.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "mcp/session.hpp"

namespace orvik::mcp {

// Queues are mutex-guarded deques; waiters sleep on timers that are only
// touched on the stream's executor (a strand), where a waiter checks its queue
// and starts waiting without a gap, so no wake-up is lost. A cancelled timer
// wait is the wake-up. (Buffered asio channels are avoided: cancelling a
// pending receive can wedge them in Boost 1.81.)
class SseSession final : public Session, public std::enable_shared_from_this<SseSession> {
 public:
  static constexpr std::size_t kQueueCapacity = 100;

  // `executor` is the stream's strand: nextEvent and forwardNotifications run there.
  SseSession(std::string id, boost::asio::any_io_executor executor);

  const std::string& id() const override { return id_; }
  bool offerNotification(Notification n) override;
  void markInitialized() override { initialized_.store(true); }
  bool initialized() const override { return initialized_.load(); }

  // Offers a framed event without waiting; false, dropping it, when 100 are
  // pending or the stream has ended. Safe from any thread.
  bool offerEvent(std::string text);

  // The next event text for the stream, waiting until there is one. On the
  // session's executor; ends by cancellation.
  boost::asio::awaitable<std::string> nextEvent();

  // The notification forwarder: frames each queued notification as a message
  // event and puts it into the event queue, waiting for room. Drops
  // notifications that cannot be serialised. On the session's executor; ends
  // by cancellation or when the done signal is raised.
  boost::asio::awaitable<void> forwardNotifications();

  // The done signal: the stream has ended; later offers are dropped.
  void raiseDone();
  bool done() const { return done_.load(); }

 private:
  // Wakes a waiter from any thread by cancelling its timer on the executor.
  void wake(boost::asio::steady_timer SseSession::*timer);

  const std::string id_;
  boost::asio::any_io_executor executor_;
  std::atomic<bool> initialized_{false};
  std::atomic<bool> done_{false};

  std::mutex mu_;
  std::deque<std::string> events_;          // framed, ready to write
  std::deque<Notification> notifications_;  // waiting to be framed

  boost::asio::steady_timer eventReady_;          // wakes the stream writer
  boost::asio::steady_timer notificationOrRoom_;  // wakes the forwarder
};

}  // namespace orvik::mcp
