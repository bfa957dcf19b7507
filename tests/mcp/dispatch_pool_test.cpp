/*
 * Checks that the pool adds threads while jobs block, stops at its ceiling, shrinks again when
 * idle and finishes its jobs before it is gone. Tests submit through post, which brackets each job
 * with beginJob and endJob, and hold jobs in a Gate so that the number running at once is known.
 * Thread counts change in the background, so eventually polls for them.
 */
#include "mcp/dispatch_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace orvik::mcp {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their thread until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  bool open = false;

  // Test and jobs wait on the same condition variable, so notify_all is needed: waking a single
  // waiter could pick another held job and leave the test asleep. Once open, the gate stays open
  // and later jobs pass straight through.
  void hold() {
    std::unique_lock lock(mu);
    ++running;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  // The count is not lowered when a job leaves, so it tells how many have entered, released or
  // not.
  bool waitForRunning(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return running == n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

void post(DispatchPool& pool, std::function<void()> job) {
  pool.beginJob();
  boost::asio::post(pool.executor(), [&pool, job = std::move(job)] {
    job();
    pool.endJob();
  });
}

bool eventually(const std::function<bool()>& condition) {
  for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last check, for a condition that came true during the final sleep.
  return condition();
}

TEST(DispatchPoolTest, BusyThreadsNeverHoldUpAJobAndExtraThreadsEndWhenIdle) {
  DispatchPool pool(2, 50ms);
  EXPECT_EQ(pool.threadCount(), 2u);

  Gate gate;
  constexpr int kJobs = 7;
  for (int i = 0; i < kJobs; ++i) post(pool, [&gate] { gate.hold(); });
  // Every job runs at once although only two threads were there.
  ASSERT_TRUE(gate.waitForRunning(kJobs));
  EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kJobs));

  // Busy threads stay however long they are busy.
  std::this_thread::sleep_for(150ms);
  EXPECT_GE(pool.threadCount(), static_cast<std::size_t>(kJobs));

  gate.release();
  EXPECT_TRUE(eventually([&] { return pool.threadCount() == 2; })) << pool.threadCount();

  // The pool still serves after shrinking.
  std::atomic<bool> ran{false};
  post(pool, [&ran] { ran = true; });
  EXPECT_TRUE(eventually([&] { return ran.load(); }));
}

TEST(DispatchPoolTest, ThreadsStopAtTheCeilingAndLaterJobsWaitForOne) {
  DispatchPool pool(1, 50ms, 3);
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 5; ++i) {
    post(pool, [&] {
      gate.hold();
      ++finished;
    });
  }
  ASSERT_TRUE(gate.waitForRunning(3));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(pool.threadCount(), 3u);
  {
    std::lock_guard lock(gate.mu);
    EXPECT_EQ(gate.running, 3);  // the other two wait for a thread
  }
  gate.release();
  EXPECT_TRUE(eventually([&] { return finished.load() == 5; }));
}

TEST(DispatchPoolTest, DestructionLetsRunningJobsFinish) {
  std::atomic<int> finished{0};
  {
    DispatchPool pool(1, 10ms);
    for (int i = 0; i < 3; ++i) {
      post(pool, [&finished] {
        std::this_thread::sleep_for(50ms);
        ++finished;
      });
    }
    std::this_thread::sleep_for(10ms);
  }
  // Read without polling, so it holds only if the destructor waited for all three jobs.
  EXPECT_EQ(finished.load(), 3);
}

}  // namespace
}  // namespace orvik::mcp
