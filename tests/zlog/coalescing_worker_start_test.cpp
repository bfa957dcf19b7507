// Built and run only without sanitizers: the test caps the process's address
// space, which AddressSanitizer's shadow memory cannot live under.
#include <gtest/gtest.h>

#include <atomic>

#include "no_new_threads.hpp"
#include "zlog/coalescing_worker.hpp"

namespace orvik::zlog {
namespace {

// A thread that cannot be started does not make the signal throw into the
// writer that gave it: that pass is dropped, and a later signal starts the
// thread.
TEST(CoalescingWorker, ThreadThatCannotStartIsTriedAgain) {
  std::atomic<int> passes{0};
  CoalescingWorker worker([&] { ++passes; });
  {
    testing::ScopedNoNewThreads noThreads;
    ASSERT_TRUE(noThreads.ok());
    EXPECT_NO_THROW(worker.signal());
  }
  worker.waitIdle();
  EXPECT_EQ(passes.load(), 0);
  worker.signal();
  worker.waitIdle();
  EXPECT_EQ(passes.load(), 1);
}

}  // namespace
}  // namespace orvik::zlog
