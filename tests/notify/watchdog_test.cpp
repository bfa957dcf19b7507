// The watchdog's pings over a heartbeat source the test drives: they come
// while the source advances, stop while it stalls, come again once it
// advances, end with stop(), and the thread ends at once.
#include "notify/watchdog.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "notify/datagram_receiver.hpp"
#include "notify/fake_heartbeat.hpp"
#include "support/wait_for.hpp"

namespace orvik::notify {
namespace {

using namespace std::chrono_literals;
using testing::DatagramReceiver;
using testing::FakeHeartbeat;
using testsupport::kWaitLimit;
using testsupport::waitFor;
using Clock = std::chrono::steady_clock;

// Pings every 50 ms; looks again every 6.25 ms while one is owed.
constexpr std::chrono::microseconds kInterval = 100ms;

struct Rig {
  DatagramReceiver receiver = DatagramReceiver::abstract();
  Notifier notifier = [this] {
    auto opened = Notifier::open(receiver.address());
    if (!opened) throw std::runtime_error(opened.error().message());
    return std::move(*opened);
  }();
  FakeHeartbeat heartbeat;
};

// Waits for `n` pings (each exactly "WATCHDOG=1"); how many came, each
// within the wait limit of the one before.
std::size_t awaitPings(DatagramReceiver& receiver, std::size_t n) {
  std::size_t got = 0;
  for (; got < n; ++got) {
    const auto ping = receiver.receive();
    if (!ping) break;
    EXPECT_EQ(*ping, "WATCHDOG=1");
  }
  return got;
}

TEST(WatchdogTest, PingsWhileTheLoopsTurnStopWhenOneStallsAndComeBack) {
  Rig rig;
  const auto started = Clock::now();
  auto dog = Watchdog::start(rig.notifier, kInterval, rig.heartbeat.source());
  ASSERT_TRUE(dog) << dog.error().message();

  ASSERT_EQ(awaitPings(rig.receiver, 5), 5u);
  // The first comes half an interval after the start, each next one at
  // least half an interval after the one before: a source that is always
  // fresh does not make it ping any faster.
  EXPECT_GE(Clock::now() - started, 5 * (kInterval / 2));

  rig.heartbeat.stall();
  // A ping decided on a fresh mark before the stall may still be on its way;
  // once the watchdog has seen the stall, nothing more comes.
  ASSERT_TRUE(waitFor([&] { return rig.heartbeat.stalledReads() >= 1; }, kWaitLimit, 1ms));
  rig.receiver.drain();
  const auto quietFrom = Clock::now();
  // Several intervals, each with many looks at the stalled source.
  ASSERT_TRUE(waitFor([&] { return rig.heartbeat.stalledReads() >= 20 && Clock::now() - quietFrom >= 3 * kInterval; },
                      kWaitLimit, 5ms));
  EXPECT_EQ(rig.receiver.receive(0ms), std::nullopt) << "a ping while every mark was older than the last ping";

  rig.heartbeat.resume();
  EXPECT_EQ(awaitPings(rig.receiver, 2), 2u);
}

TEST(WatchdogTest, NoPingBeforeEveryLoopHasMarkedSinceTheStart) {
  Rig rig;
  rig.heartbeat.stall();  // the last mark, the clock's epoch, precedes the start
  auto dog = Watchdog::start(rig.notifier, kInterval, rig.heartbeat.source());
  ASSERT_TRUE(dog) << dog.error().message();
  ASSERT_TRUE(waitFor([&] { return rig.heartbeat.stalledReads() >= 5; }, kWaitLimit, 5ms));
  EXPECT_EQ(rig.receiver.receive(0ms), std::nullopt);
  rig.heartbeat.resume();
  EXPECT_EQ(awaitPings(rig.receiver, 1), 1u);
}

TEST(WatchdogTest, NoPingFollowsStop) {
  Rig rig;
  auto dog = Watchdog::start(rig.notifier, kInterval, rig.heartbeat.source());
  ASSERT_TRUE(dog) << dog.error().message();
  ASSERT_EQ(awaitPings(rig.receiver, 1), 1u);
  (*dog)->stop();
  rig.receiver.drain();
  const auto readsAtStop = rig.heartbeat.reads();
  std::this_thread::sleep_for(3 * kInterval);  // what a stopped watchdog does not do takes time to see
  EXPECT_EQ(rig.receiver.receive(0ms), std::nullopt);
  EXPECT_EQ(rig.heartbeat.reads(), readsAtStop) << "the source was read after stop()";
}

TEST(WatchdogTest, ItsThreadEndsAtOnceWhateverTheInterval) {
  Rig rig;
  for (const std::chrono::microseconds interval : {std::chrono::microseconds(1h), std::chrono::microseconds(30s)}) {
    auto dog = Watchdog::start(rig.notifier, interval, rig.heartbeat.source());
    ASSERT_TRUE(dog) << dog.error().message();
    auto ended = std::async(std::launch::async, [d = std::move(*dog)]() mutable { d.reset(); });
    EXPECT_EQ(ended.wait_for(kWaitLimit), std::future_status::ready);
  }
}

TEST(WatchdogTest, AFailingRunOfPingsIsReportedOnceAndAgainAfterASuccess) {
  auto receiver = DatagramReceiver::atPath();
  auto notifier = Notifier::open(receiver.address());
  ASSERT_TRUE(notifier) << notifier.error().message();
  FakeHeartbeat heartbeat;
  std::mutex mu;
  std::vector<std::string> reports;
  auto dog = Watchdog::start(*notifier, 20ms, heartbeat.source(), [&](const Error& err) {
    std::lock_guard lock(mu);
    reports.push_back(err.message());
  });
  ASSERT_TRUE(dog) << dog.error().message();
  ASSERT_EQ(awaitPings(receiver, 1), 1u);
  const std::string path = receiver.address();
  auto reportCount = [&] {
    std::lock_guard lock(mu);
    return reports.size();
  };
  // Many failing pings (every 10 ms), one report.
  receiver.vanish();
  auto readsAtVanish = heartbeat.reads();
  ASSERT_TRUE(waitFor([&] { return heartbeat.reads() >= readsAtVanish + 10; }));
  EXPECT_EQ(reportCount(), 1u);
  // A receiver there again takes the pings; gone again, one more report.
  auto again = DatagramReceiver::at(path);
  ASSERT_GE(awaitPings(again, 1), 1u);
  again.vanish();
  readsAtVanish = heartbeat.reads();
  ASSERT_TRUE(waitFor([&] { return heartbeat.reads() >= readsAtVanish + 10; }));
  (*dog)->stop();
  std::lock_guard lock(mu);
  ASSERT_EQ(reports.size(), 2u);
  for (const auto& report : reports) {
    EXPECT_TRUE(report.starts_with("notification socket " + path + ": sendmsg: ")) << report;
  }
}

}  // namespace
}  // namespace orvik::notify
