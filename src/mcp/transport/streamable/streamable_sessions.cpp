#include "mcp/transport/streamable/streamable_sessions.hpp"

#include <algorithm>

namespace orvik::mcp {

StreamableSessions::StreamableSessions(std::size_t capacity, Clock::duration idleLimit)
    : capacity_(std::max<std::size_t>(1, capacity)), idleLimit_(idleLimit) {}

bool StreamableSessions::open(const std::string& id, std::string revision, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (entries_.count(id) != 0) return false;
  forgetExpired(now);
  if (entries_.size() >= capacity_) {
    entries_.erase(byUse_.front());
    byUse_.pop_front();
  }
  byUse_.push_back(id);
  entries_.emplace(id, Entry{std::move(revision), now, std::prev(byUse_.end())});
  return true;
}

std::optional<std::string> StreamableSessions::use(const std::string& id, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  if (now - it->second.lastUsed >= idleLimit_) {
    byUse_.erase(it->second.order);
    entries_.erase(it);
    return std::nullopt;
  }
  it->second.lastUsed = now;
  byUse_.splice(byUse_.end(), byUse_, it->second.order);
  return it->second.revision;
}

bool StreamableSessions::close(const std::string& id) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  byUse_.erase(it->second.order);
  entries_.erase(it);
  return true;
}

std::size_t StreamableSessions::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

void StreamableSessions::forgetExpired(Clock::time_point now) {
  while (!byUse_.empty()) {
    auto it = entries_.find(byUse_.front());
    if (now - it->second.lastUsed < idleLimit_) return;
    entries_.erase(it);
    byUse_.pop_front();
  }
}

}  // namespace orvik::mcp
