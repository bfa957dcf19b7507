#include "zlog/coalescing_worker.hpp"

#include <exception>

namespace orvik::zlog {

CoalescingWorker::~CoalescingWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CoalescingWorker::signal() {
  {
    std::lock_guard lock(mutex_);
    if (!thread_.joinable()) {
      // A thread that cannot be started now (no memory or no threads left)
      // costs this pass only: the caller is a writer that must not fail for
      // it, and the next signal tries again.
      try {
        thread_ = std::thread([this] { run(); });
      } catch (const std::exception&) {
        return;
      }
    }
    pending_ = true;  // a second signal before the pass starts merges into this one
  }
  wake_.notify_one();
}

void CoalescingWorker::waitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return (!pending_ && !busy_) || stop_; });
}

void CoalescingWorker::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return pending_ || stop_; });
    if (stop_) break;
    pending_ = false;
    busy_ = true;
    lock.unlock();
    pass_();
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace orvik::zlog
