/*
 * Keeps the cancel function of each running call in a mutex-guarded table under a rising number.
 */
#include "mcp/transport/call_tracker.hpp"

#include <utility>

namespace orvik::mcp {

std::uint64_t CallTracker::track(CancelFn cancel) {
  std::lock_guard lock(mu_);
  const std::uint64_t id = next_++;
  calls_.emplace(id, std::move(cancel));
  return id;
}

void CallTracker::untrack(std::uint64_t id) {
  std::lock_guard lock(mu_);
  calls_.erase(id);
}

void CallTracker::cancelAll() {
  std::unordered_map<std::uint64_t, CancelFn> all;
  {
    std::lock_guard lock(mu_);
    // Copied, not moved: calls stay counted until untrack(), and cancelling unlocked lets a cancel
    // function re-enter this class.
    all = calls_;
  }
  for (auto& [id, cancel] : all) cancel();
}

std::size_t CallTracker::size() const {
  std::lock_guard lock(mu_);
  return calls_.size();
}

}  // namespace orvik::mcp
