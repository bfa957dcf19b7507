// One open event stream: its id, its bounded queue of framed events, and the
// signal that wakes the stream's writer.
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

#include "mcp/http/byte_budget.hpp"
#include "mcp/model/notification.hpp"
#include "mcp/transport/sse/fifo.hpp"

namespace orvik::mcp {

// The queues are mutex-guarded lists; the writer sleeps on a timer that is
// only touched on the stream's executor (its connection's event loop), where it checks the queue
// and starts waiting without a gap, so no wake-up is lost. A cancelled timer
// wait is the wake-up. (Buffered asio channels are avoided: cancelling a
// pending receive can wedge them in Boost 1.81.)
// A framed event and the bytes it holds of the process's budget, given back
// once the event has been written or dropped.
struct StreamEvent {
  std::string text;
  ByteBudget::Reservation hold;
};

class SseSession final : public std::enable_shared_from_this<SseSession> {
 public:
  static constexpr std::size_t kQueueCapacity = 100;
  // Bytes of event text a stream may have waiting, whatever their number.
  static constexpr std::size_t kQueueByteCapacity = 1024 * 1024;

  // `executor` is the stream's event loop: nextEvent and end run there. Queued
  // events also count against `budget` when one is given (the share of the
  // stream's client address in the event budget); an event's hold must not
  // outlive the session.
  SseSession(std::string id, boost::asio::any_io_executor executor, std::shared_ptr<ByteBudget> budget = nullptr);

  const std::string& id() const { return id_; }

  // Frames the notification as a message event and queues it; when the
  // event queue has no room it waits in a queue of its own (at most 100)
  // and moves on as the writer makes room. False, dropping it, when that
  // queue is full, the stream has ended, or the notification cannot be
  // serialised. Safe from any thread.
  bool offerNotification(const Notification& n);

  // Offers a framed event without waiting; false, dropping it, when 100 are
  // pending, their bytes would pass kQueueByteCapacity or the budget, or the
  // stream has ended. Safe from any thread.
  bool offerEvent(std::string text);

  // The next event for the stream, waiting until there is one; nullopt once
  // the stream has ended. Keep it until it has been written.
  boost::asio::awaitable<std::optional<StreamEvent>> nextEvent();

  // Ends the stream, from its executor: what is queued is dropped, later
  // offers are refused, and the writer's nextEvent returns nullopt.
  void end();

  // Ends the stream once the events queued so far are written; the writer
  // then closes the body properly. Any thread; for shutting down.
  void finish();
  bool finishing() const { return finishing_.load(); }
  bool done() const { return done_.load(); }

 private:
  // Wakes the writer from any thread, by cancelling its timer on the executor.
  void wakeWriter();
  enum class Push { Queued, NoRoom, OverBudget };
  // Queues a framed event (taking `text`) when there is room and budget;
  // mu_ held.
  Push pushEvent(std::string& text);
  // Moves waiting notifications into the event queue while there is room;
  // mu_ held.
  void moveWaitingNotifications();
  // Room for `bytes` more in the queue; mu_ held.
  bool hasRoom(std::size_t bytes) const;

  const std::string id_;
  boost::asio::any_io_executor executor_;
  std::atomic<bool> done_{false};
  std::atomic<bool> finishing_{false};

  const std::shared_ptr<ByteBudget> budget_;

  std::mutex mu_;
  Fifo<StreamEvent> events_;         // framed, ready to write
  std::size_t queuedBytes_ = 0;      // of the texts in events_
  Fifo<std::string> notifications_;  // framed, waiting for room in events_

  boost::asio::steady_timer eventReady_;  // wakes the stream writer
};

}  // namespace orvik::mcp
