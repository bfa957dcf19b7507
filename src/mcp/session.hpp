// What the protocol server and a transport share about a client session. The
// protocol server owns the sessions (their initialized flag, where their
// notifications go); a transport owns the streams that carry them and tells
// the protocol server where each request came from.
#pragma once

#include <boost/json/object.hpp>
#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"

namespace orvik::mcp {

// A server-to-client notification waiting to be framed and sent.
struct Notification {
  std::string method;
  boost::json::object params;  // written with members in byte-wise sorted order
};

// Where a session's notifications go: the transport's stream for it.
class NotificationSink {
 public:
  virtual ~NotificationSink() = default;

  // Offers a notification without waiting; false, dropping it, when the
  // stream's queue is full or the stream has ended. Safe from any thread.
  virtual bool offerNotification(Notification n) = 0;
};

// Where a request came from, as its transport saw it; carried by the
// request's Context (ctx.value<RequestOrigin>()).
struct RequestOrigin {
  std::string sessionId;      // empty when the request belongs to no session
  std::string transport;      // "sse" or "streamable-http"
  std::string clientAddress;  // the peer's IP address, without the port
};

// Work about a request that need not delay its answer (its audit record, for
// instance). The transport puts one on the request's Context and runs what
// was deferred once the answer is on its way; see deferUntilAnswered.
// Used on the request's executor only.
class AfterAnswer {
 public:
  void defer(std::function<void()> fn) { deferred_.push_back(std::move(fn)); }
  // Runs what was deferred, in order, once. Never throws: work that fails is
  // dropped, so that it can run from a destructor.
  void run() noexcept {
    auto all = std::move(deferred_);
    deferred_.clear();
    for (auto& fn : all) {
      try {
        fn();
      } catch (...) {
      }
    }
  }

 private:
  std::vector<std::function<void()>> deferred_;
};

// Runs `fn` once the request's answer is on its way, or at once when its
// transport keeps no AfterAnswer.
inline void deferUntilAnswered(const Context& ctx, std::function<void()> fn) {
  if (auto after = ctx.value<AfterAnswer>()) return after->defer(std::move(fn));
  fn();
}

}  // namespace orvik::mcp
