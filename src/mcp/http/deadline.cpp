#include "mcp/http/deadline.hpp"

#include <algorithm>

namespace orvik::mcp {

Deadline::Deadline(boost::asio::ip::tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}

Deadline::~Deadline() {
  state_->socket = nullptr;
  state_->expiry = Clock::time_point::max();
  if (state_->waiting) state_->timer.cancel();
}

void Deadline::arm(Clock::duration limit) {
  State& s = *state_;
  s.expired = false;
  s.slice = std::min(s.slice, limit);
  s.expiry = Clock::now() + limit;
  // A wait that ends no later than the limit serves it: it looks again then.
  if (s.waiting && s.waitingUntil <= s.expiry) return;
  waitUntil(state_, s.expiry);
}

void Deadline::disarm() { state_->expiry = Clock::time_point::max(); }

void Deadline::waitUntil(const std::shared_ptr<State>& state, Clock::time_point until) {
  State& s = *state;
  const std::uint64_t mine = ++s.wait;
  s.waiting = true;
  s.waitingUntil = until;
  s.timer.expires_at(until);  // a wait still pending ends, superseded
  s.timer.async_wait([state, mine](const boost::system::error_code&) {
    State& s = *state;
    if (s.wait != mine) return;
    s.waiting = false;
    if (s.socket == nullptr || s.expiry == Clock::time_point::max()) return;
    const auto now = Clock::now();
    if (now < s.expiry) {
      waitUntil(state, std::min(s.expiry, now + s.slice));
      return;
    }
    // Armed still means the owner is suspended on the socket, so it is alive.
    s.expired = true;
    boost::system::error_code ignored;
    s.socket->cancel(ignored);
  });
}

}  // namespace orvik::mcp
