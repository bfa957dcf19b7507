// One open event stream: its id, its two bounded queues and the signals that
// wake the stream's writer and its notification forwarder.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mcp/byte_budget.hpp"
#include "mcp/fifo.hpp"
#include "mcp/session.hpp"

namespace orvik::mcp {

// Queues are mutex-guarded lists; waiters sleep on timers that are only
// touched on the stream's executor (a strand), where a waiter checks its queue
// and starts waiting without a gap, so no wake-up is lost. A cancelled timer
// wait is the wake-up. (Buffered asio channels are avoided: cancelling a
// pending receive can wedge them in Boost 1.81.)
// A framed event and the bytes it holds of the process's budget, given back
// once the event has been written or dropped.
struct StreamEvent {
  std::string text;
  ByteBudget::Reservation hold;
};

class SseSession final : public NotificationSink, public std::enable_shared_from_this<SseSession> {
 public:
  static constexpr std::size_t kQueueCapacity = 100;
  // Bytes of event text a stream may have waiting, whatever their number.
  static constexpr std::size_t kQueueByteCapacity = 1024 * 1024;

  // `executor` is the stream's strand: nextEvent, startForwarder and end run
  // there. Queued events also count against `budget` when one is given; it
  // must outlive the session.
  SseSession(std::string id, boost::asio::any_io_executor executor, ByteBudget* budget = nullptr);

  const std::string& id() const { return id_; }
  bool offerNotification(Notification n) override;

  // Offers a framed event without waiting; false, dropping it, when 100 are
  // pending, their bytes would pass kQueueByteCapacity or the budget, or the
  // stream has ended. Safe from any thread.
  bool offerEvent(std::string text);

  // The next event for the stream, waiting until there is one; nullopt once
  // the done signal is raised. Keep it until it has been written.
  boost::asio::awaitable<std::optional<StreamEvent>> nextEvent();

  // Starts the notification forwarder, a task of its own on the executor: it
  // frames each queued notification as a message event and puts it into the
  // event queue, waiting for room, and drops notifications that cannot be
  // serialised. It ends when the done signal is raised.
  void startForwarder();

  // Ends the stream from its executor: raises the done signal and wakes the
  // writer and the forwarder so that both finish.
  void end();

  // Ends the stream once the events queued so far are written; the writer
  // then closes the body properly. Any thread; for shutting down.
  void finish();
  bool finishing() const { return finishing_.load(); }

  // The done signal: the stream has ended; later offers are dropped.
  void raiseDone();
  bool done() const { return done_.load(); }

 private:
  // Wakes a waiter from any thread by cancelling its timer on the executor.
  void wake(boost::asio::steady_timer SseSession::*timer);
  // One turn of the forwarder: forwards what it can, then waits.
  void forward();
  // Room for `bytes` more in the queue; mu_ held.
  bool hasRoom(std::size_t bytes) const;

  const std::string id_;
  boost::asio::any_io_executor executor_;
  std::atomic<bool> done_{false};
  std::atomic<bool> finishing_{false};

  ByteBudget* const budget_;

  std::mutex mu_;
  Fifo<StreamEvent> events_;          // framed, ready to write
  std::size_t queuedBytes_ = 0;       // of the texts in events_
  Fifo<Notification> notifications_;  // waiting to be framed
  std::optional<std::string> held_;   // framed by the forwarder, waiting for room; executor only

  boost::asio::steady_timer eventReady_;          // wakes the stream writer
  boost::asio::steady_timer notificationOrRoom_;  // wakes the forwarder
};

}  // namespace orvik::mcp
