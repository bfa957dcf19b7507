// A thread with a stack of a set size, whatever the process's stack limit.
// The JSON parser recurses once per nesting level when a whole body is at
// hand (about 112 bytes a level: 1.1 MiB at the reader's depth limit); the
// tree, its conversion, writing and freeing do not. Default thread stacks
// follow the stack limit, which may be set lower than that.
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
