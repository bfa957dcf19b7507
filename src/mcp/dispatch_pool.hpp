// Threads for blocking work: dispatch and the tool calls it makes. When every
// thread is busy (for instance with device calls that hang), a new one is
// started, up to a ceiling, so one stalled tool cannot hold up other requests;
// past the ceiling jobs wait for a thread. Threads beyond the initial ones end
// after a while without work, so a burst of tool calls leaves no crowd of
// idle threads behind.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace orvik::mcp {

class DispatchPool {
 public:
  static constexpr std::size_t kDefaultMaxThreads = 64;

  explicit DispatchPool(std::size_t initialThreads, std::chrono::milliseconds idleLimit = std::chrono::seconds(10),
                        std::size_t maxThreads = kDefaultMaxThreads);
  // Lets the jobs in flight finish, then waits for every thread to end.
  ~DispatchPool();
  DispatchPool(const DispatchPool&) = delete;
  DispatchPool& operator=(const DispatchPool&) = delete;

  // Where jobs run. Post one only between beginJob() and its endJob().
  boost::asio::any_io_executor executor() { return ioc_.get_executor(); }

  // Counts a job about to be posted, starting a thread when every thread
  // already has one and the ceiling allows; endJob() when the job has
  // finished. False, counting nothing, when no thread exists to run the job
  // and none can be started: do not post it then.
  bool beginJob();
  void endJob();

  std::size_t threadCount() const;

 private:
  bool addThread();  // mu_ held; false when the system refuses a thread
  void runThread();

  const std::size_t initialThreads_;
  const std::chrono::milliseconds idleLimit_;
  const std::size_t maxThreads_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  mutable std::mutex mu_;
  std::condition_variable threadEnded_;
  std::size_t busy_ = 0;
  std::size_t threads_ = 0;
};

}  // namespace orvik::mcp
