// MCP over HTTP with Server-Sent Events, two-endpoint form: a GET on the
// stream path opens a session's event stream, each POST to the message path
// carries one JSON-RPC message for that session. Every response goes to the
// POST's reply and, without waiting, to the session's stream.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "base/context.hpp"
#include "mcp/dispatch_pool.hpp"
#include "mcp/protocol_server.hpp"

namespace orvik::mcp {

class SseSession;

struct SseTransportOptions {
  std::string streamPath = "/sse";
  std::string messagePath = "/message";
  // Makes session ids; may throw, which abandons the stream request without
  // a reply. Tests replace it.
  std::function<std::string()> newSessionId;
};

class SseTransport {
 public:
  explicit SseTransport(ProtocolServer& server, SseTransportOptions options = {});
  SseTransport(const SseTransport&) = delete;
  SseTransport& operator=(const SseTransport&) = delete;
  ~SseTransport();

  // Serves the requests of one accepted connection in turn (keep-alive) until
  // it closes. Run it on the socket's executor, a strand. Dispatch, which may
  // block on a tool, runs on `dispatchPool`; the POST awaits it there.
  // Throws only on surprises, which should end just this connection.
  boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket, DispatchPool& dispatchPool);

  // Ends the contexts of all dispatches in flight, so that tools waiting on
  // them return. For shutting a server down.
  void cancelDispatches();

  // Open streams (sessions in the transport's table).
  std::size_t sessionCount() const;

 private:
  struct Connection;

  // An open stream after its endpoint event: writes its events until the
  // client goes away, then forgets the session. On the socket's strand.
  boost::asio::awaitable<void> runStream(boost::asio::ip::tcp::socket socket, std::shared_ptr<SseSession> session,
                                         bool chunked);

  bool addSession(const std::shared_ptr<SseSession>& s);
  void removeSession(const SseSession& s);
  // Ends the session's stream and forgets the session everywhere.
  void forgetSession(SseSession& s);
  std::shared_ptr<SseSession> findSession(const std::string& id) const;

  std::uint64_t trackDispatch(CancelFn cancel);
  void untrackDispatch(std::uint64_t id);

  ProtocolServer& server_;
  SseTransportOptions options_;

  mutable std::shared_mutex sessionsMu_;
  std::unordered_map<std::string, std::shared_ptr<SseSession>> sessions_;

  std::mutex dispatchesMu_;
  std::uint64_t nextDispatch_ = 1;
  std::unordered_map<std::uint64_t, CancelFn> dispatches_;
};

}  // namespace orvik::mcp
