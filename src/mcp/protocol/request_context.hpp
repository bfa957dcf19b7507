// What a transport puts on a request's Context for those who handle it:
// where the request came from, and the work deferred until it is answered.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/context.hpp"

namespace orvik::mcp {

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
