// The sessions of the Streamable HTTP endpoint under a handshake revision.
// No table of open sessions: each id carries its revision and issue time
// under a MAC (session_token.hpp), so nothing is held per session, and a
// process with the same key (a restarted service) accepts the ids issued
// before. An id is good for `lifetime` from its issue, however it is used:
// a sliding expiry would need a record per session.
//
// Only the ids that DELETE ended are remembered, for the life of the process:
// at most `endedLimit` of them, each until it would have expired anyway; when
// full, the one ended first is forgotten (and is taken again). After a
// restart every ended id is taken again until it expires.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "mcp/transport/streamable/session_token.hpp"

namespace orvik::mcp {

class StreamableSessions {
 public:
  using Clock = std::chrono::system_clock;

  // Ids under `key`, or under a key drawn here (ids that end with the
  // process) when there is none; without a key at all (no secure random
  // source) no session opens.
  StreamableSessions(const std::optional<SessionKey>& key, std::chrono::seconds lifetime, std::size_t endedLimit);

  // A new session's id, carrying whether its client can ask its user through
  // a form; nullopt when none can be made.
  std::optional<std::string> open(std::string_view revision, Clock::time_point now = Clock::now(),
                                  bool elicitationForm = false) const;
  // The session's revision; nullopt when the id is not one of this key's, is
  // altered, expired or ended.
  std::optional<std::string_view> use(std::string_view id, Clock::time_point now = Clock::now()) const;
  // The same, with what the id carries of the client.
  struct InUse {
    std::string_view revision;
    bool elicitationForm = false;
  };
  std::optional<InUse> useWithCapabilities(std::string_view id, Clock::time_point now = Clock::now()) const;
  // Ends the session; false when `use` would not have taken the id.
  bool close(std::string_view id, Clock::time_point now = Clock::now());
  // How many ended ids are remembered.
  std::size_t endedCount() const;

 private:
  using Mac = std::array<std::uint8_t, 16>;
  struct MacHash {
    // MACs under a secret key are uniformly spread, and only valid ids are
    // remembered: their first bytes are a fair hash.
    std::size_t operator()(const Mac& mac) const {
      std::size_t h = 0;
      std::memcpy(&h, mac.data(), sizeof h);
      return h;
    }
  };
  struct Ended {
    Mac mac;
    Clock::time_point expires;
  };
  std::optional<SessionClaims> claims(std::string_view id, Clock::time_point now) const;
  bool endedLocked(const Mac& mac) const;

  std::optional<SessionTokens> tokens_;
  const std::size_t endedLimit_;
  mutable std::mutex mu_;
  std::unordered_set<Mac, MacHash> ended_;
  std::deque<Ended> endedInOrder_;  // the one ended first at the front
};

}  // namespace orvik::mcp
