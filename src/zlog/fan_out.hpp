// Puts each finished record line out through every writer of a logger.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "zlog/writer.hpp"

namespace orvik::zlog {

// Console first, then the file. Every writer gets every line: a writer that
// fails is reported on standard error and the others go on. Safe from any
// thread, as the writers are.
class FanOut {
 public:
  FanOut(std::vector<std::unique_ptr<Writer>> writers, int stderrFd)
      : writers_(std::move(writers)), stderrFd_(stderrFd) {}
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;

  void write(std::string_view line);

  // From now on write() puts out nothing, failures included; a write already
  // inside a writer finishes there. For a writer thread that is given up on,
  // whose descriptors may be closed or reused by the time it comes back.
  void silence() { silenced_.store(true, std::memory_order_relaxed); }

  // A line of the logger's own on standard error, silenced or not.
  void notice(std::string_view text) const;

 private:
  bool silenced() const { return silenced_.load(std::memory_order_relaxed); }

  const std::vector<std::unique_ptr<Writer>> writers_;
  const int stderrFd_;
  std::atomic<bool> silenced_{false};
};

}  // namespace orvik::zlog
