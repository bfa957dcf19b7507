// A background thread that runs one pass per signal, where signals that
// arrive while one is already pending are merged into it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik::zlog {

class CoalescingWorker {
 public:
  explicit CoalescingWorker(std::function<void()> pass) : pass_(std::move(pass)) {}
  // Stops after the pass in progress, if any, and joins the thread. A pending
  // signal is dropped.
  ~CoalescingWorker();
  CoalescingWorker(const CoalescingWorker&) = delete;
  CoalescingWorker& operator=(const CoalescingWorker&) = delete;

  // Queues a pass; starts the thread on first use. Never waits for a pass,
  // so it is safe to call while holding a lock that a writer needs, and never
  // throws: when the thread cannot be started the pass is dropped.
  void signal();

  // Blocks until no pass is pending or running. Meant for tests and orderly
  // shutdown: the passes themselves never wait on it.
  void waitIdle();

 private:
  void run();

  std::function<void()> pass_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  bool pending_ = false;
  bool busy_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: started after every member it uses exists
};

}  // namespace orvik::zlog
