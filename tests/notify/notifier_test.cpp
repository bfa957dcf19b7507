// The notification datagrams: where they go (a socket file or an abstract
// name), what an unusable address or a receiver that is not there does, and
// that a send never blocks.
#include "notify/notifier.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "notify/datagram_receiver.hpp"
#include "notify/environment.hpp"

namespace orvik::notify {
namespace {

using testing::DatagramReceiver;

// send() returns an Error that tests false on success, so EXPECT_FALSE here means the message went
// out. Both are sent before either is read, which shows that they stay separate datagrams and keep
// their order.
TEST(NotifierTest, EachMessageArrivesAsOneDatagramAtAPathOrAnAbstractName) {
  struct {
    const char* kind;
    DatagramReceiver receiver;
  } cases[] = {{"path", DatagramReceiver::atPath()}, {"abstract name", DatagramReceiver::abstract()}};
  for (auto& c : cases) {
    auto notifier = Notifier::open(c.receiver.address());
    ASSERT_TRUE(notifier) << c.kind << ": " << notifier.error().message();
    EXPECT_TRUE(notifier->active());
    EXPECT_EQ(notifier->address(), c.receiver.address());
    EXPECT_FALSE(notifier->send("READY=1\nSTATUS=serving on :3000")) << c.kind;
    EXPECT_FALSE(notifier->send("WATCHDOG=1")) << c.kind;
    EXPECT_EQ(c.receiver.receive(), "READY=1\nSTATUS=serving on :3000") << c.kind;
    EXPECT_EQ(c.receiver.receive(), "WATCHDOG=1") << c.kind;
  }
}

TEST(NotifierTest, TheLongestAddressesASocketTakesWork) {
  // A path fills sun_path but for its terminating NUL; an abstract name
  // fills it all, its leading NUL included.
  testsupport::TempDir dir;
  std::string path = dir.path().string() + "/";
  // On Linux sun_path has 108 bytes, so the path is padded to 107 characters. The directory's own
  // path must be shorter than that, or the unsigned subtraction wraps.
  path += std::string(sizeof(sockaddr_un::sun_path) - 1 - path.size(), 'p');
  // '@' plus 107 letters makes 108 characters; the '@' stands for the leading NUL, so one more
  // character than a path fits.
  std::string name = "@" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'a');
  for (const std::string& address : {path, name}) {
    auto notifier = Notifier::open(address);
    EXPECT_TRUE(notifier) << address.size() << " bytes: " << notifier.error().message();
    auto tooLong = Notifier::open(address + "x");
    ASSERT_FALSE(tooLong) << address.size() + 1 << " bytes";
    EXPECT_NE(tooLong.error().message().find("too long"), std::string::npos) << tooLong.error().message();
  }
}

TEST(NotifierTest, AnAddressOfNoKnownFormIsRefusedNamingIt) {
  // The explicit length of 8 keeps the NUL inside the last address; built from a plain C string it
  // would end at "/run/a" and look like a valid path.
  const std::string cases[] = {"", "relative/notify", "notify", "@", "vsock:2:1234", std::string("/run/a\0b", 8)};
  for (const auto& address : cases) {
    auto notifier = Notifier::open(address);
    ASSERT_FALSE(notifier) << "\"" << address << "\"";
    EXPECT_TRUE(notifier.error().message().starts_with("notification socket \"" + address + "\": "))
        << notifier.error().message();
  }
}

TEST(NotifierTest, WithoutNotifySocketNothingIsSentAndNothingFails) {
  EXPECT_EQ(notifySocketAddress([](const char*) -> const char* { return nullptr; }), std::nullopt);
  const Notifier silent;
  EXPECT_FALSE(silent.active());
  EXPECT_EQ(silent.address(), "");
  // Sending without an address is a success that does nothing, so callers need not ask active()
  // first.
  EXPECT_FALSE(silent.send("READY=1"));
}

TEST(NotifySocketAddressTest, IsReadFromNotifySocketAlone) {
  const auto address = notifySocketAddress([](const char* name) -> const char* {
    // Every other name gets a different answer, so a lookup of the wrong variable would change the
    // result.
    return std::string(name) == "NOTIFY_SOCKET" ? "@/org/example/notify" : "/elsewhere";
  });
  EXPECT_EQ(address, "@/org/example/notify");
}

TEST(NotifierTest, AReceiverThatIsNotThereFailsTheSendWithTheReason) {
  DatagramReceiver receivers[] = {DatagramReceiver::atPath(), DatagramReceiver::abstract()};
  for (auto& receiver : receivers) {
    auto notifier = Notifier::open(receiver.address());
    ASSERT_TRUE(notifier) << notifier.error().message();
    // This send shows that the address worked; the failure below then comes from the receiver's
    // going away alone.
    EXPECT_FALSE(notifier->send("READY=1"));
    receiver.vanish();
    // address() still holds the name after vanish(), so the message can be compared with it.
    const Error err = notifier->send("STOPPING=1");
    ASSERT_TRUE(err) << receiver.address();
    // No file: ENOENT; no socket bound to the name or file: ECONNREFUSED.
    EXPECT_TRUE(err.code() == ENOENT || err.code() == ECONNREFUSED) << err.message();
    EXPECT_TRUE(err.message().starts_with("notification socket " + receiver.address() + ": sendmsg: "))
        << err.message();
  }
}

TEST(NotifierTest, AReceiverThatDoesNotReadFailsTheSendInsteadOfBlockingIt) {
  auto receiver = DatagramReceiver::atPath();
  auto notifier = Notifier::open(receiver.address());
  ASSERT_TRUE(notifier) << notifier.error().message();
  // The receiver's queue fills within a few hundred datagrams; a blocking
  // send would hang here and the test would time out.
  Error err;
  int sent = 0;
  // The cap ends the loop if no send ever fails. The loop stops at the first error, which is kept
  // for the checks below.
  for (; sent < 100000 && !err; ++sent) err = notifier->send("WATCHDOG=1");
  ASSERT_TRUE(err) << sent << " datagrams all queued";
  EXPECT_EQ(err.code(), EAGAIN) << err.message();
  // Once the receiver has read, sending works again.
  receiver.drain();
  EXPECT_FALSE(notifier->send("WATCHDOG=1"));
}

TEST(NotifierTest, AMovedNotifierSendsWhereTheOriginalWould) {
  auto receiver = DatagramReceiver::abstract();
  auto opened = Notifier::open(receiver.address());
  ASSERT_TRUE(opened) << opened.error().message();
  Notifier moved = std::move(*opened);
  // The moved-from notifier turns inactive and its send quietly does nothing. Of the two READY=1
  // sends here only the one through `assigned` arrives, which the empty receive at the end
  // confirms.
  EXPECT_FALSE(opened->active());
  EXPECT_FALSE(opened->send("READY=1"));
  Notifier assigned;
  assigned = std::move(moved);
  EXPECT_FALSE(moved.active());
  EXPECT_FALSE(assigned.send("READY=1"));
  EXPECT_EQ(receiver.receive(), "READY=1");
  EXPECT_EQ(receiver.receive(std::chrono::milliseconds(0)), std::nullopt);
}

TEST(NotifierTest, ConcurrentSendersEachGetTheirMessagesThroughWhole) {
  auto receiver = DatagramReceiver::atPath();
  auto notifier = Notifier::open(receiver.address());
  ASSERT_TRUE(notifier) << notifier.error().message();
  constexpr int kEach = 50;
  std::vector<std::string> got;
  std::jthread reader([&] {
    // Only the reader touches `got` until it is joined, so no lock is needed. It also stops when
    // no message comes within the wait limit, so a lost datagram fails the count below instead of
    // hanging the join.
    while (got.size() < 2 * kEach) {
      auto m = receiver.receive();
      if (!m) return;
      got.push_back(std::move(*m));
    }
  });
  auto sender = [&](const std::string& message) {
    const auto giveUp = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    // `i` advances only on a successful send, so each sender delivers 50 messages however often
    // the queue is full. The deadline ends the retries if the reader has stopped.
    for (int i = 0; i < kEach && std::chrono::steady_clock::now() < giveUp;) {
      if (!notifier->send(message)) ++i;  // a full queue says so; try again
    }
  };
  {
    // Each message is 1007 bytes, well within the receiver's 4096-byte buffer, so one that was cut
    // or mixed with the other sender's would match neither expected string.
    std::jthread a(sender, "STATUS=" + std::string(1000, 'a'));
    std::jthread b(sender, "STATUS=" + std::string(1000, 'b'));
  }
  // Both senders were joined at the end of the scope above. Once the reader is joined too, `got`
  // can be read from this thread.
  reader.join();
  ASSERT_EQ(got.size(), 2u * kEach);
  for (const auto& m : got) {
    EXPECT_TRUE(m == "STATUS=" + std::string(1000, 'a') || m == "STATUS=" + std::string(1000, 'b')) << m.size();
  }
}

}  // namespace
}  // namespace orvik::notify
