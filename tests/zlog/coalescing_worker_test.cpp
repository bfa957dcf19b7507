#include "zlog/coalescing_worker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

namespace orvik::zlog {
namespace {

// A pass that can be held at its start until the test lets it go.
struct GatedPass {
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  bool open = false;

  void run() {
    std::unique_lock lock(m);
    ++started;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  void waitStarted(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return started >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(CoalescingWorker, NoThreadUntilFirstSignal) {
  int passes = 0;
  CoalescingWorker worker([&] { ++passes; });
  worker.waitIdle();
  EXPECT_EQ(passes, 0);
  worker.signal();
  worker.waitIdle();
  EXPECT_EQ(passes, 1);
}

TEST(CoalescingWorker, SignalsDuringAPassMergeIntoOne) {
  GatedPass gate;
  CoalescingWorker worker([&] { gate.run(); });
  worker.signal();
  gate.waitStarted(1);
  // The first pass is held; these signals must neither block nor queue up.
  for (int i = 0; i < 5; ++i) worker.signal();
  gate.release();
  worker.waitIdle();
  std::lock_guard lock(gate.m);
  EXPECT_EQ(gate.started, 2);
}

TEST(CoalescingWorker, DestructionJoinsAfterRunningPass) {
  GatedPass gate;
  {
    CoalescingWorker worker([&] { gate.run(); });
    worker.signal();
    gate.waitStarted(1);
    worker.signal();  // pending when destruction begins: dropped
    gate.release();
  }
  std::lock_guard lock(gate.m);
  EXPECT_LE(gate.started, 2);
}

}  // namespace
}  // namespace orvik::zlog
