// The tool calls a transport is awaiting, so that a shutdown can cancel them
// and wait for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "base/context.hpp"

namespace orvik::mcp {

class CallTracker {
 public:
  // Counts a call until untrack(); `cancel` ends its context. Any thread.
  std::uint64_t track(CancelFn cancel);
  void untrack(std::uint64_t id);

  // Ends the contexts of every call counted now.
  void cancelAll();
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::uint64_t next_ = 1;
  std::unordered_map<std::uint64_t, CancelFn> calls_;
};

}  // namespace orvik::mcp
