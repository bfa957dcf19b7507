#include "mcp/dispatch_pool.hpp"

namespace orvik::mcp {

DispatchPool::DispatchPool(std::size_t initialThreads) : work_(ioc_.get_executor()) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < initialThreads; ++i) addThread();
}

DispatchPool::~DispatchPool() {
  work_.reset();  // run() returns on each thread once no job is left
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads) t.join();
}

void DispatchPool::beginJob() {
  std::lock_guard lock(mu_);
  ++busy_;
  if (busy_ > threads_.size()) addThread();
}

void DispatchPool::endJob() {
  std::lock_guard lock(mu_);
  --busy_;
}

std::size_t DispatchPool::threadCount() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void DispatchPool::addThread() {
  threads_.emplace_back([this] { ioc_.run(); });
}

}  // namespace orvik::mcp
