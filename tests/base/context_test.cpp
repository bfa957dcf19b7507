/*
 * Exercises contexts, which pass cancellation and typed values from parent to child. Cancelling
 * runs registered callbacks and wakes waiters, and it travels down to derived contexts but not up.
 * The threaded tests use latches to fix the order of steps, so that destroying a registration
 * meets its callback while it is running.
 */
#include "base/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <optional>
#include <string>
#include <thread>

using namespace std::chrono_literals;

namespace orvik {
namespace {

TEST(Context, BackgroundNeverEnds) {
  auto ctx = Context::background();
  EXPECT_FALSE(ctx.cancelled());
  EXPECT_FALSE(ctx.err());
  // waitFor returns false when the time runs out and true when the context ends.
  EXPECT_FALSE(ctx.waitFor(1ms));
}

TEST(Context, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context::background().withCancel();
  auto [child, cancel_child] = parent.withCancel();
  auto [grandchild, unused] = child.withCancel();
  cancel_child();
  EXPECT_TRUE(child.cancelled());
  EXPECT_TRUE(grandchild.cancelled());
  EXPECT_FALSE(parent.cancelled());
  EXPECT_EQ(grandchild.err().message(), "context canceled");

  // Cancelling one child leaves the parent usable: a context derived afterwards is live until the
  // parent itself is cancelled.
  auto [other, unused2] = parent.withCancel();
  cancel_parent();
  EXPECT_TRUE(other.cancelled());
}

TEST(Context, CallbacksRunOnceAndCanBeUnregistered) {
  auto [ctx, cancel] = Context::background().withCancel();
  int fired = 0, dropped = 0;
  auto keep = ctx.onCancel([&] { ++fired; });
  {
    // This registration dies with the block, before the cancel, so its callback must not run.
    auto gone = ctx.onCancel([&] { ++dropped; });
  }
  cancel();
  cancel();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(dropped, 0);
  // Registering on an ended context runs the callback at once.
  auto late = ctx.onCancel([&] { ++fired; });
  EXPECT_EQ(fired, 2);
}

TEST(Context, DestroyingARegistrationWaitsForItsCallbackRunningElsewhere) {
  auto [ctx, cancel] = Context::background().withCancel();
  // `entered` says the callback is running, `destroying` that the other thread is about to reset
  // the registration, and `release` lets the callback finish.
  std::latch entered(1), destroying(1), release(1);
  std::atomic<bool> finished{false};
  std::optional<CancelRegistration> registration = ctx.onCancel([&] {
    entered.count_down();
    release.wait();
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  entered.wait();
  bool finishedBeforeDestroyed = false;
  std::thread destroyer([&] {
    destroying.count_down();
    registration.reset();
    // Read straight after the reset: false would mean that the destructor returned while the
    // callback was still held.
    finishedBeforeDestroyed = finished.load();
  });
  // The callback is let go only after the destroyer is on its way: a
  // destructor that does not wait has returned by then.
  destroying.wait();
  release.count_down();
  // Both threads are joined before the plain bool is read and the latches go out of scope.
  destroyer.join();
  canceller.join();
  EXPECT_TRUE(finishedBeforeDestroyed);
}

TEST(Context, ACallbackMayDestroyItsOwnRegistration) {
  auto [ctx, cancel] = Context::background().withCancel();
  std::optional<CancelRegistration> registration;
  int ran = 0;
  registration = ctx.onCancel([&] {
    ++ran;
    registration.reset();  // would wait for itself, forever, if it waited here
  });
  cancel();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(registration);
}

TEST(Context, AChildWhoseLastCopyGoesInItsOwnCancellationEndsCleanly) {
  auto [parent, cancelParent] = Context::background().withCancel();
  // The cancel function goes with the temporary pair, so `child` is the only copy the test holds
  // when the callback resets it.
  std::optional<Context> child = parent.withCancel().first;
  int ran = 0;
  auto registration = child->onCancel([&] {
    ++ran;
    child.reset();
  });
  cancelParent();
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(child);
}

TEST(Context, WaitWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::background().withCancel();
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(20ms);
    c();
  });
  // The cancel comes after about 20 ms, so true means that the wait was woken and did not run out.
  EXPECT_TRUE(ctx.waitFor(10s));
  t.join();
}

TEST(Context, CarriesATypedValueAndKeepsCancellation) {
  struct Session {
    int id;
  };
  auto [ctx, cancel] = Context::background().withCancel();
  auto with = ctx.withValue(std::make_shared<Session>(Session{7}));
  ASSERT_NE(with.value<Session>(), nullptr);
  EXPECT_EQ(with.value<Session>()->id, 7);
  EXPECT_EQ(with.value<int>(), nullptr);
  // withValue returns a new context and leaves the original without the value; cancelling the
  // original still reaches the new one.
  EXPECT_EQ(ctx.value<Session>(), nullptr);
  cancel();
  EXPECT_TRUE(with.cancelled());
}

TEST(Context, ValuesOfSeveralTypesLayer) {
  struct Origin {
    std::string name;
  };
  auto outer = Context::background().withValue(std::make_shared<Origin>(Origin{"outer"}));
  auto both = outer.withValue(std::make_shared<int>(3));
  ASSERT_NE(both.value<Origin>(), nullptr);
  EXPECT_EQ(both.value<Origin>()->name, "outer");
  EXPECT_EQ(*both.value<int>(), 3);
  EXPECT_EQ(outer.value<int>(), nullptr);

  // A second value of the same type hides the first for this context only; `both` still finds
  // "outer".
  auto hidden = both.withValue(std::make_shared<Origin>(Origin{"inner"}));
  EXPECT_EQ(hidden.value<Origin>()->name, "inner");
  EXPECT_EQ(both.value<Origin>()->name, "outer");
}

}  // namespace
}  // namespace orvik
