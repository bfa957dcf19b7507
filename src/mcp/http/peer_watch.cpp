#include "mcp/http/peer_watch.hpp"

#include <array>
#include <boost/asio/post.hpp>

namespace orvik::mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

struct PeerWatch::State {
  State(tcp::socket& so, boost::beast::flat_buffer* k, std::size_t limit, std::function<void()> g)
      : socket(so), keep(k), keepLimit(limit), gone(std::move(g)) {}
  tcp::socket& socket;  // and keep: touched only while active
  boost::beast::flat_buffer* keep;
  const std::size_t keepLimit;
  std::function<void()> gone;
  bool active = true;
  bool waiting = false;
};

PeerWatch::PeerWatch(tcp::socket& socket, boost::beast::flat_buffer* keep, std::size_t keepLimit,
                     std::function<void()> gone)
    : state_(std::make_shared<State>(socket, keep, keepLimit, std::move(gone))) {
  // Reads take only what is there. (Setting the mode is a system call each
  // time; a connection's later watches find it set.)
  error_code ignored;
  if (!socket.non_blocking()) socket.non_blocking(true, ignored);
  asio::post(socket.get_executor(), [state = state_] {
    if (state->active) readAvailable(state);
  });
}

PeerWatch::~PeerWatch() {
  State& s = *state_;
  s.active = false;
  error_code ignored;
  if (s.waiting) s.socket.cancel(ignored);
}

// Reads what the client has sent, then waits for more. Bytes that came
// before the watch began raise no new readiness, hence the read first.
void PeerWatch::readAvailable(const std::shared_ptr<State>& state) {
  State& s = *state;
  for (;;) {
    error_code ec;
    std::size_t n = 0;
    if (s.keep != nullptr) {
      if (s.keep->size() >= s.keepLimit) return;
      n = s.socket.read_some(s.keep->prepare(4096), ec);
      s.keep->commit(n);
    } else {
      // On the thread's stack: an idle stream holds no read buffer.
      std::array<char, 16 * 1024> scratch;
      n = s.socket.read_some(asio::buffer(scratch), ec);
    }
    if (ec == asio::error::would_block) break;
    if (ec || n == 0) {
      s.active = false;
      s.gone();
      return;
    }
  }
  s.waiting = true;
  s.socket.async_wait(tcp::socket::wait_read, [state](const error_code& ec) {
    state->waiting = false;
    if (!state->active) return;
    if (ec) {
      state->active = false;
      state->gone();
      return;
    }
    readAvailable(state);
  });
}

}  // namespace orvik::mcp
