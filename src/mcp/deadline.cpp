#include "mcp/deadline.hpp"

namespace orvik::mcp {

Deadline::Deadline(boost::asio::ip::tcp::socket& socket) : state_(std::make_shared<State>(socket)) {}

Deadline::~Deadline() { disarm(); }

void Deadline::arm(std::chrono::steady_clock::duration limit) {
  State& s = *state_;
  s.expired = false;
  const std::uint64_t armed = ++s.generation;
  s.timer.expires_after(limit);
  s.timer.async_wait([state = state_, armed](const boost::system::error_code& ec) {
    // Armed still means the owner is suspended on the socket, so it is alive.
    if (ec || state->generation != armed) return;
    state->expired = true;
    boost::system::error_code ignored;
    state->socket->cancel(ignored);
  });
}

void Deadline::disarm() {
  ++state_->generation;
  state_->timer.cancel();
}

}  // namespace orvik::mcp
