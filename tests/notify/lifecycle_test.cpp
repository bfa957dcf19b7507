// What the service tells its manager over its life, and in what order:
// STATUS while starting, READY=1 with its status, watchdog pings, STOPPING=1
// and no ping after it.
#include "notify/lifecycle.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "notify/datagram_receiver.hpp"
#include "notify/fake_heartbeat.hpp"
#include "support/wait_for.hpp"

namespace orvik::notify {
namespace {

using namespace std::chrono_literals;
using testing::DatagramReceiver;
using testing::FakeHeartbeat;
using testsupport::waitFor;

// Throws because gtest's ASSERT macros work only in functions returning void; the exception still
// fails the calling test.
Notifier notifierTo(const DatagramReceiver& receiver) {
  auto opened = Notifier::open(receiver.address());
  if (!opened) throw std::runtime_error(opened.error().message());
  return std::move(*opened);
}

TEST(LifecycleTest, StartingReadyPingsThenStoppingAndNothingAfter) {
  auto receiver = DatagramReceiver::atPath();
  FakeHeartbeat heartbeat;
  Lifecycle lifecycle(notifierTo(receiver));
  EXPECT_TRUE(lifecycle.active());
  lifecycle.status("waiting for the device API gateway at unix:///qivapp/run/sys/qiv-apis.socket");
  lifecycle.ready("serving on :3000");
  {
    // The watch lasts as long as this object, so it needs a name: a discarded temporary would end
    // it, and send the stop, in the same statement.
    const auto watching = lifecycle.watch(40ms, heartbeat.source());
    // Both messages were sent before the watch began, so they are queued ahead of any ping and the
    // order can be checked exactly.
    ASSERT_EQ(receiver.receive(),
              "STATUS=waiting for the device API gateway at unix:///qivapp/run/sys/qiv-apis.socket");
    ASSERT_EQ(receiver.receive(), "READY=1\nSTATUS=serving on :3000");
    ASSERT_EQ(receiver.receive(), "WATCHDOG=1");
    ASSERT_EQ(receiver.receive(), "WATCHDOG=1");
    // From another thread, as a stop begins on an I/O thread.
    std::thread([&] { lifecycle.stopping(); }).join();
    // Pings may have queued before the stop; the last message is STOPPING=1.
    std::string message;
    while (auto next = receiver.receive(0ms)) message = *next;
    // Only the last message drained is kept, so a ping queued after the stop would show up here in
    // place of STOPPING=1.
    EXPECT_EQ(message, "STOPPING=1");
    std::this_thread::sleep_for(100ms);  // five ping periods
    EXPECT_EQ(receiver.receive(0ms), std::nullopt);
  }
  // The end of the watch is a stop already made: nothing more is sent.
  EXPECT_EQ(receiver.receive(0ms), std::nullopt);
}

TEST(LifecycleTest, TheEndOfTheWatchIsTheStop) {
  auto receiver = DatagramReceiver::abstract();
  FakeHeartbeat heartbeat;
  Lifecycle lifecycle(notifierTo(receiver));
  { const auto watching = lifecycle.watch(40ms, heartbeat.source()); }
  // The scope above closes at once, well before a first ping would be due at 20 ms (half of 40
  // ms), so the stop is the first message expected.
  EXPECT_EQ(receiver.receive(), "STOPPING=1");
  // The source is not read once the watch has ended.
  const auto reads = heartbeat.reads();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(heartbeat.reads(), reads);
  EXPECT_EQ(receiver.receive(0ms), std::nullopt);
}

TEST(LifecycleTest, NoWatchdogWhenNotAskedForOrAfterTheStop) {
  auto receiver = DatagramReceiver::abstract();
  FakeHeartbeat heartbeat;
  Lifecycle lifecycle(notifierTo(receiver));
  {
    // With no interval the source is never read, yet the end of the scope still announces the
    // stop.
    const auto watching = lifecycle.watch(std::nullopt, heartbeat.source());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heartbeat.reads(), 0u);
  }
  EXPECT_EQ(receiver.receive(), "STOPPING=1");
  {
    // The stop is already sent, so this watch must neither start reading the source nor send
    // another stop when it ends.
    const auto late = lifecycle.watch(40ms, heartbeat.source());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heartbeat.reads(), 0u);
  }
  EXPECT_EQ(receiver.receive(0ms), std::nullopt) << "a second STOPPING=1";
}

TEST(LifecycleTest, WithoutAManagerNothingIsSentOrReported) {
  FakeHeartbeat heartbeat;
  int reports = 0;
  // A default-constructed Notifier has no address. Its sends count as successes, so the report
  // callback must stay unused.
  Lifecycle lifecycle(Notifier{}, [&](const Error&) { ++reports; });
  EXPECT_FALSE(lifecycle.active());
  lifecycle.status("starting");
  lifecycle.ready("serving");
  {
    const auto watching = lifecycle.watch(40ms, heartbeat.source());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(heartbeat.reads(), 0u) << "a watchdog without a manager";
  }
  EXPECT_EQ(reports, 0);
}

// Each CR or LF in the text becomes one space, so "\r\n" leaves two. Otherwise the "READY=1"
// inside this error text would stand on a line of its own and reach the manager as a real
// readiness message.
TEST(LifecycleTest, AStatusIsOneLine) {
  auto receiver = DatagramReceiver::abstract();
  Lifecycle lifecycle(notifierTo(receiver));
  lifecycle.status("gateway: rpc error\nREADY=1\r\nsecond");
  EXPECT_EQ(receiver.receive(), "STATUS=gateway: rpc error READY=1  second");
  lifecycle.ready("a\nb");
  // The newline that remains separates the two assignments; only the one inside the status text is
  // replaced.
  EXPECT_EQ(receiver.receive(), "READY=1\nSTATUS=a b");
}

TEST(LifecycleTest, AMessageThatCannotBeSentIsReported) {
  auto receiver = DatagramReceiver::atPath();
  std::mutex mu;
  std::vector<std::string> reports;
  Lifecycle lifecycle(notifierTo(receiver), [&](const Error& err) {
    std::lock_guard lock(mu);
    reports.push_back(err.message());
  });
  // The receiver goes away after the notifier was opened, so the failure appears at each send and
  // not at open().
  receiver.vanish();
  lifecycle.status("waiting");
  lifecycle.ready("serving");
  lifecycle.stopping();
  std::lock_guard lock(mu);
  // One report for each failed message, unlike the watchdog's pings, where a run of failures is
  // reported once.
  ASSERT_EQ(reports.size(), 3u);
  for (const auto& r : reports) EXPECT_NE(r.find("sendmsg"), std::string::npos) << r;
}

}  // namespace
}  // namespace orvik::notify
