/*
 * Keeps a session's state in its id, so opening one stores nothing here. The lookups and close()
 * go through claims(), which reads the token at the given time, then test the id's MAC against
 * those already ended. Only that second step touches shared mutable state, a set for lookup and a
 * queue for eviction order, both under mu_.
 */
#include "mcp/transport/streamable/streamable_sessions.hpp"

#include <algorithm>
#include <variant>

namespace orvik::mcp {
namespace {

// How far ahead of this clock an id's issue time may be: a clock set back
// after a reboot, until it is corrected, still takes the ids of the day before.
constexpr std::chrono::seconds kClockSkew = std::chrono::hours(24);

std::chrono::sys_seconds seconds(StreamableSessions::Clock::time_point t) {
  return std::chrono::floor<std::chrono::seconds>(t);
}

}  // namespace

// The limit is at least 1 because close() pops the queue's front once its size reaches the limit,
// and with 0 the queue could be empty there. Without a key tokens_ stays empty, and open() and
// claims() return nullopt.
StreamableSessions::StreamableSessions(const std::optional<SessionKey>& key, std::chrono::seconds lifetime,
                                       std::size_t endedLimit)
    : endedLimit_(std::max<std::size_t>(1, endedLimit)) {
  const auto chosen = key ? key : drawSessionKey();
  if (chosen) tokens_.emplace(*chosen, lifetime, kClockSkew);
}

std::optional<std::string> StreamableSessions::open(std::string_view revision, Clock::time_point now,
                                                    bool elicitationForm) const {
  if (!tokens_) return std::nullopt;
  return tokens_->issue(revision, seconds(now), elicitationForm);
}

std::optional<SessionClaims> StreamableSessions::claims(std::string_view id, Clock::time_point now) const {
  if (!tokens_) return std::nullopt;
  auto reading = tokens_->read(id, seconds(now));
  if (const auto* claims = std::get_if<SessionClaims>(&reading)) return *claims;
  return std::nullopt;
}

std::optional<std::string_view> StreamableSessions::use(std::string_view id, Clock::time_point now) const {
  const auto session = useWithCapabilities(id, now);
  if (!session) return std::nullopt;
  return session->revision;
}

std::optional<StreamableSessions::InUse> StreamableSessions::useWithCapabilities(std::string_view id,
                                                                                 Clock::time_point now) const {
  const auto session = claims(id, now);
  if (!session) return std::nullopt;
  std::lock_guard lock(mu_);
  if (endedLocked(session->mac)) return std::nullopt;
  return InUse{session->revision, session->elicitationForm};
}

bool StreamableSessions::close(std::string_view id, Clock::time_point now) {
  const auto session = claims(id, now);
  if (!session) return false;
  std::lock_guard lock(mu_);
  // Testing and inserting under one lock keeps a remembered MAC from being queued twice, so set
  // and queue hold the same ids.
  if (endedLocked(session->mac)) return false;
  // Those past their expiry need no remembering.
  while (!endedInOrder_.empty() && endedInOrder_.front().expires <= now) {
    ended_.erase(endedInOrder_.front().mac);
    endedInOrder_.pop_front();
  }
  // The queue follows the order of ending, not of expiry. With a limit of 2 and unexpired A and B,
  // ending C forgets A.
  if (endedInOrder_.size() >= endedLimit_) {
    ended_.erase(endedInOrder_.front().mac);
    endedInOrder_.pop_front();
  }
  ended_.insert(session->mac);
  endedInOrder_.push_back({session->mac, session->issued + tokens_->lifetime()});
  return true;
}

std::size_t StreamableSessions::endedCount() const {
  std::lock_guard lock(mu_);
  return endedInOrder_.size();
}

// The caller must hold mu_.
bool StreamableSessions::endedLocked(const Mac& mac) const { return ended_.count(mac) != 0; }

}  // namespace orvik::mcp
