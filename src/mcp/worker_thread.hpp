// A thread with a stack of a set size, whatever the process's stack limit.
// Reading and answering a message recurses once per nesting level, up to the
// JSON reader's depth limit, which needs about 3 MiB; default thread stacks
// can be smaller (2 MiB where the stack limit is unlimited).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace orvik::mcp {

class WorkerThread {
 public:
  static constexpr std::size_t kStackBytes = 8 * 1024 * 1024;

  // Throws std::system_error when no thread can be made, like std::thread.
  explicit WorkerThread(std::function<void()> fn);
  WorkerThread(WorkerThread&& other) noexcept;
  WorkerThread& operator=(WorkerThread&&) = delete;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  // Joins a thread that was neither joined nor detached.
  ~WorkerThread();

  void join();
  void detach();

 private:
  pthread_t thread_{};
  bool joinable_ = false;
};

}  // namespace orvik::mcp
