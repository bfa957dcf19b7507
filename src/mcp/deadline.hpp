// A time limit on the socket operation a connection is waiting for: when it
// passes, every pending operation on the socket is cancelled (it completes
// with operation_aborted) and expired() tells why.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>

namespace orvik::mcp {

class Deadline {
 public:
  // `socket` must stay where it is while the deadline is armed; the timer runs
  // on the socket's executor, which must be a strand or single-threaded.
  explicit Deadline(boost::asio::ip::tcp::socket& socket);
  ~Deadline();
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // Starts the limit for the operation about to be awaited.
  void arm(std::chrono::steady_clock::duration limit);
  // The operation finished: the limit no longer applies.
  void disarm();
  // The last armed limit passed before disarm().
  bool expired() const { return state_->expired; }

 private:
  struct State {
    explicit State(boost::asio::ip::tcp::socket& s) : timer(s.get_executor()), socket(&s) {}
    boost::asio::steady_timer timer;
    boost::asio::ip::tcp::socket* socket;
    std::uint64_t generation = 0;  // a timer firing for an older arm() does nothing
    bool expired = false;
  };
  // Shared with the timer's handler, which may run after this object is gone.
  std::shared_ptr<State> state_;
};

}  // namespace orvik::mcp
