// The sessions of the Streamable HTTP endpoint under a handshake revision:
// each is an id handed out by initialize and the revision it negotiated.
// Bounded: the table holds at most `capacity` sessions, and one unused for
// `idleLimit` is forgotten; when full, the one unused the longest makes room
// (its client then gets 404 and initializes again, as the protocol expects).
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace orvik::mcp {

class StreamableSessions {
 public:
  using Clock = std::chrono::steady_clock;

  StreamableSessions(std::size_t capacity, Clock::duration idleLimit);

  // Adds a session; false when the id is taken already.
  bool open(const std::string& id, std::string revision, Clock::time_point now = Clock::now());
  // The session's revision, marking it used; nullopt when unknown or expired.
  std::optional<std::string> use(const std::string& id, Clock::time_point now = Clock::now());
  // False when the id was not open.
  bool close(const std::string& id);
  std::size_t size() const;

 private:
  struct Entry {
    std::string revision;
    Clock::time_point lastUsed;
    std::list<std::string>::iterator order;
  };
  void forgetExpired(Clock::time_point now);

  const std::size_t capacity_;
  const Clock::duration idleLimit_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> byUse_;  // least recently used first
};

}  // namespace orvik::mcp
