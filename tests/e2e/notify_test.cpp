// What the real service tells its service manager, read from a notification
// socket of the test's own as NOTIFY_SOCKET names it (no service manager
// needed): what it waits for while the gateway is absent, READY=1 once port
// 3000 is open, watchdog pings while it serves, STOPPING=1 on SIGTERM and
// nothing after. In private namespaces as ctest runs them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "notify/datagram_receiver.hpp"

using namespace std::chrono_literals;

namespace orvik::e2e {
namespace {

using notify::testing::DatagramReceiver;

class NotifyTest : public ServiceFixture {};

const std::string kWaiting = "STATUS=waiting for the device API gateway at unix:///qivapp/run/sys/qiv-apis.socket";
const std::string kReady = "READY=1\nSTATUS=serving on :3000";
// Pings every 200 ms.
const std::string kWatchdogUsec = "WATCHDOG_USEC=400000";

// The sequence as one line, line breaks inside a message shown as "\n".
std::string shown(const std::vector<std::string>& messages) {
  std::string line;
  for (const auto& m : messages) {
    if (!line.empty()) line += " | ";
    for (char c : m) line += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return line;
}

// Messages until (and with) `last`, or until none comes within the wait.
std::vector<std::string> receiveThrough(DatagramReceiver& receiver, const std::string& last,
                                        std::chrono::milliseconds limit = testsupport::kWaitLimit) {
  std::vector<std::string> got;
  while (auto m = receiver.receive(limit)) {
    got.push_back(*m);
    if (*m == last) break;
  }
  return got;
}

TEST_F(NotifyTest, ReadyOncePortIsOpenThenWatchdogPingsThenStoppingOnSigterm) {
  auto receiver = DatagramReceiver::atPath();
  startSim();
  startService({"NOTIFY_SOCKET=" + receiver.address(), kWatchdogUsec});
  std::vector<std::string> seen = receiveThrough(receiver, kReady, 20s);
  ASSERT_EQ(seen, (std::vector<std::string>{kWaiting, kReady})) << service_->out() << service_->err();
  // Ready means listening: a client that connects now is served.
  EXPECT_TRUE(portOpen());

  // When each ping arrived: what a service manager's timer would see.
  std::vector<std::chrono::steady_clock::time_point> pingedAt;
  for (int i = 0; i < 5; ++i) {
    const auto ping = receiver.receive();
    ASSERT_EQ(ping, "WATCHDOG=1") << shown(seen);
    pingedAt.push_back(std::chrono::steady_clock::now());
    seen.push_back(*ping);
  }
  service_->kill(SIGTERM);
  const auto rest = receiveThrough(receiver, "STOPPING=1");
  ASSERT_FALSE(rest.empty());
  EXPECT_EQ(rest.back(), "STOPPING=1") << shown(rest);
  for (std::size_t i = 0; i + 1 < rest.size(); ++i) EXPECT_EQ(rest[i], "WATCHDOG=1") << shown(rest);
  seen.insert(seen.end(), rest.begin(), rest.end());
  EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
  EXPECT_EQ(receiver.receive(0ms), std::nullopt) << "a message after STOPPING=1";
  std::cout << "[ figure   ] notify sequence: " << shown(seen) << "\n[ figure   ] ms between pings (interval 400 ms):";
  for (std::size_t i = 1; i < pingedAt.size(); ++i) std::cout << " " << (pingedAt[i] - pingedAt[i - 1]) / 1ms;
  std::cout << "\n";
}

TEST_F(NotifyTest, WhileTheGatewayIsAbsentItSaysWhatItWaitsForAndIsNotReady) {
  auto receiver = DatagramReceiver::abstract();
  startService({"NOTIFY_SOCKET=" + receiver.address(), kWatchdogUsec});
  EXPECT_EQ(receiver.receive(20s), kWaiting) << service_->out() << service_->err();
  // Neither ready nor pinging while it waits: through its first attempt and
  // the retry about a second later.
  EXPECT_EQ(receiver.receive(1500ms), std::nullopt);
  EXPECT_FALSE(portOpen());
  startSim();
  EXPECT_EQ(receiver.receive(20s), kReady) << service_->out() << service_->err();
  EXPECT_EQ(receiver.receive(), "WATCHDOG=1");
  service_->kill(SIGTERM);
  EXPECT_EQ(receiveThrough(receiver, "STOPPING=1").back(), "STOPPING=1");
  EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
}

TEST_F(NotifyTest, UnusableSettingsAreLoggedAndTheServiceServesAsWithout) {
  struct {
    std::vector<std::string> env;
    const char* logged;
  } cases[] = {
      {{"NOTIFY_SOCKET=run/notify"}, "service manager notifications off"},
      {{"NOTIFY_SOCKET=@orvik-e2e-nobody-listens", kWatchdogUsec}, "service manager notification not sent"},
      {{"NOTIFY_SOCKET=@orvik-e2e-nobody-listens", "WATCHDOG_USEC=soon"}, "watchdog pings off"},
  };
  startSim();
  for (const auto& c : cases) {
    startService(c.env);
    waitServing();
    service_->kill(SIGTERM);
    EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
    EXPECT_NE(service_->out().find(c.logged), std::string::npos) << c.env[0] << "\n" << service_->out();
    service_.reset();
  }
}

}  // namespace
}  // namespace orvik::e2e
