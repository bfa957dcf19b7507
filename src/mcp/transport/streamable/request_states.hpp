// The sealed state of a call that asked its client for input under the
// stateless revision: what the retry must carry back for the call to go on.
// Nothing is held per state issued: the state binds the call (tool,
// operation, arguments), an expiry and a nonce under a MAC whose key lives
// in this process alone, so a restart voids every state outstanding. Each
// nonce is taken once: the nonces taken are remembered until their states
// expire, at most `seenLimit` of them.
//
// Layout: 41 bytes written as 82 lower-case hex digits:
//   [0]       format, 1
//   [1..8]    expiry, milliseconds of the steady clock, unsigned big-endian
//   [9..24]   16 random bytes: the nonce
//   [25..40]  HMAC-SHA-256 of bytes 0..24 and the call's binding, first 16 bytes
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "mcp/transport/streamable/session_token.hpp"

namespace orvik::mcp {

class RequestStates {
 public:
  using Clock = std::chrono::steady_clock;

  // States good for `lifetime` from their issue, under a key drawn here;
  // without one (no secure random source) none is issued or taken.
  RequestStates(Clock::duration lifetime, std::size_t seenLimit);
  ~RequestStates();
  RequestStates(const RequestStates&) = delete;
  RequestStates& operator=(const RequestStates&) = delete;

  // A state for the call `binding` names; nullopt when none can be made.
  std::optional<std::string> issue(std::string_view binding, Clock::time_point now = Clock::now()) const;

  enum class Taken {
    taken,    // sealed here for this binding, current, its nonce not seen before (now it is)
    refused,  // malformed, altered, sealed under another key or for another call, expired, or seen
    full,     // the nonces remembered are at their limit: taken later, once some expire
  };
  // Takes a state carried back by a retry of the call `binding` names.
  Taken take(std::string_view state, std::string_view binding, Clock::time_point now = Clock::now());

  std::size_t seenCount() const;

 private:
  using Nonce = std::array<std::uint8_t, 16>;
  std::optional<SessionKey> key_;
  const Clock::duration lifetime_;
  const std::size_t seenLimit_;
  mutable std::mutex mu_;
  std::set<Nonce> seen_;
  std::deque<std::pair<Clock::time_point, Nonce>> seenInOrder_;  // the first to expire at the front
};

}  // namespace orvik::mcp
