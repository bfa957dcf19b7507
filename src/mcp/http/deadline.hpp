// A time limit on the socket operation a connection is waiting for: when it
// passes, every pending operation on the socket is cancelled (it completes
// with operation_aborted) and expired() tells why.
//
// Arming and disarming only note the time. One timer wait is kept, never
// longer than the shortest limit armed so far, and moved only when a limit
// ends sooner than it; when it ends it looks at the limit then armed. So a
// connection that arms and disarms several limits per request costs no timer
// operation per request, only a wake-up now and then while it is open.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orvik::mcp {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // `socket` must stay where it is while this object lives; the timer runs on
  // the socket's executor, which must be a strand or single-threaded.
  explicit Deadline(boost::asio::ip::tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Starts the limit for the operation about to be awaited.
  void arm(Clock::duration limit);
  // The operation finished: the limit no longer applies.
  void disarm();
  // The last armed limit passed before disarm().
  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket& s) : timer(s.get_executor()), socket(&s) {}
    boost::asio::steady_timer timer;
    boost::asio::ip::tcp::socket* socket;                 // null once the owner is gone
    Clock::time_point expiry = Clock::time_point::max();  // max: disarmed
    Clock::duration slice = Clock::duration::max();       // the shortest limit armed so far
    Clock::time_point waitingUntil;                       // valid while waiting
    std::uint64_t wait = 0;                               // the current wait; a superseded one does nothing
    bool waiting = false;
    bool expired = false;
  };
  static void waitUntil(const std::shared_ptr<State>& state, Clock::time_point until);

  // Shared with the timer's handler, which may run after this object is gone.
  std::shared_ptr<State> state_;
};

}  // namespace orvik::mcp
