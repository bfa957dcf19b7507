/*
 * Runs a function on a POSIX thread of kStackBytes stack. The function travels to the thread on
 * the heap, and joinable_ records whether the handle still has to be joined or detached, which
 * happens at most once.
 */
#include "mcp/http/worker_thread.hpp"

#include <memory>
#include <system_error>
#include <utility>

namespace orvik::mcp {
namespace {

void* runFunction(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackBytes);
  auto owned = std::make_unique<std::function<void()>>(std::move(fn));
  // The new thread may run and free the function before this call returns, so afterwards it is
  // only released here; on failure `owned` still frees it.
  const int rc = pthread_create(&thread_, &attr, runFunction, owned.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start a thread");
  (void)owned.release();  // the thread owns it now
  joinable_ = true;
}

WorkerThread::WorkerThread(WorkerThread&& other) noexcept
    : thread_(other.thread_), joinable_(std::exchange(other.joinable_, false)) {}

WorkerThread::~WorkerThread() {
  if (joinable_) join();
}

void WorkerThread::join() {
  if (!joinable_) return;
  pthread_join(thread_, nullptr);
  joinable_ = false;
}

void WorkerThread::detach() {
  if (!joinable_) return;
  pthread_detach(thread_);
  joinable_ = false;
}

}  // namespace orvik::mcp
