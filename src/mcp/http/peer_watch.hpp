// Watches a connection that the server is not reading from, for its client
// going away: an event stream, or a POST whose tool call is running.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <cstddef>
#include <functional>
#include <memory>

namespace orvik::mcp {

class PeerWatch {
 public:
  // Calls `gone` once, on the socket's executor, when the client closes the
  // connection or it fails. What the client sends meanwhile is kept in
  // `keep` up to `keepLimit` bytes (a POST's pipelined requests; past the
  // limit the watch stops, and a disconnect goes unnoticed), or read and
  // dropped when `keep` is null (a stream's client has nothing to say).
  //
  // Watching starts once the caller has returned to its executor (after a
  // coroutine's next suspension) and ends with this object, without waiting
  // for anything. The socket and `keep` must outlive the object; the
  // executor must be a strand or single-threaded. Leaves the socket in
  // non-blocking mode, which its asynchronous operations ignore.
  PeerWatch(boost::asio::ip::tcp::socket& socket, boost::beast::flat_buffer* keep, std::size_t keepLimit,
            std::function<void()> gone);
  ~PeerWatch();
  PeerWatch(const PeerWatch&) = delete;
  PeerWatch& operator=(const PeerWatch&) = delete;

 private:
  struct State;
  static void readAvailable(const std::shared_ptr<State>& state);

  // Shared with the pending wait's handler, which may run after this object
  // is gone and then does nothing.
  std::shared_ptr<State> state_;
};

}  // namespace orvik::mcp
