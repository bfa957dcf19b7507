#include "mcp/dispatch_pool.hpp"

#include <algorithm>
#include <exception>

#include "mcp/worker_thread.hpp"

namespace orvik::mcp {

DispatchPool::DispatchPool(std::size_t initialThreads, std::chrono::milliseconds idleLimit, std::size_t maxThreads)
    : initialThreads_(initialThreads),
      idleLimit_(idleLimit),
      maxThreads_(std::max(maxThreads, initialThreads)),
      work_(ioc_.get_executor()) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < initialThreads; ++i) addThread();
}

DispatchPool::~DispatchPool() {
  work_.reset();  // each thread ends once no job is left
  std::unique_lock lock(mu_);
  threadEnded_.wait(lock, [this] { return threads_ == 0; });
}

bool DispatchPool::beginJob() {
  std::lock_guard lock(mu_);
  if (busy_ >= threads_ && threads_ < maxThreads_ && !addThread() && threads_ == 0) return false;
  ++busy_;
  return true;
}

void DispatchPool::endJob() {
  std::lock_guard lock(mu_);
  --busy_;
}

std::size_t DispatchPool::threadCount() const {
  std::lock_guard lock(mu_);
  return threads_;
}

bool DispatchPool::addThread() {
  // Detached: a thread that ends early cannot be joined by anyone, and the
  // destructor waits for the count to reach zero instead.
  try {
    WorkerThread([this] { runThread(); }).detach();
  } catch (const std::exception&) {
    return false;  // out of threads or memory: the threads there are take the job
  }
  ++threads_;
  return true;
}

void DispatchPool::runThread() {
  for (;;) {
    const bool ran = ioc_.run_one_for(idleLimit_) != 0;
    const bool stopped = ioc_.stopped();  // no work guard and no job: the pool is going away
    if (ran && !stopped) continue;
    std::lock_guard lock(mu_);
    // Idle for the whole limit: leave, unless the thread is one of the
    // initial ones or is needed for the jobs counted as busy.
    if (stopped || (threads_ > initialThreads_ && threads_ > busy_)) {
      --threads_;
      threadEnded_.notify_all();
      return;
    }
  }
}

}  // namespace orvik::mcp
