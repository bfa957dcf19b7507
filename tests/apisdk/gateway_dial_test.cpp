// Dialling the gateway: waiting, cancellation, refused certificates and the
// plain-text override.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "apisdk/gateway.hpp"
#include "gateway_test_util.hpp"

namespace orvik::apisdk {
namespace {

using testsupport::BoxSim;
using testsupport::TimeoutContext;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The last argument replaces a value already set. The destructor unsets the variable and does
  // not bring back an earlier value, so later tests start without the override.
  ScopedEnv(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass a constant.
  const char* name_;
};

// A unix socket that takes each connection and closes it at once: every
// attempt of a dial there fails, and the dial tries again.
class ClosingSocket {
 public:
  // A failure here is not thrown: listening_ stays false, and the caller must check listening()
  // before relying on the socket.
  explicit ClosingSocket(std::string path)
      : path_(std::move(path)), fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating zero must both fit. With the 108 bytes of sun_path on Linux,
    // 107 characters are the longest accepted.
    if (fd_ < 0 || path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 16) == 0;
  }
  // Closing a unix socket leaves its file behind, so the path is unlinked as well.
  ~ClosingSocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
  }
  // A copy would close the same descriptor and unlink the same path a second time.
  ClosingSocket(const ClosingSocket&) = delete;
  ClosingSocket& operator=(const ClosingSocket&) = delete;

  bool listening() const { return listening_; }

  // Takes and closes `count` connections; false when fewer come within `limit`.
  bool closeAttempts(int count, std::chrono::milliseconds limit) {
    // One end time covers all the connections, and each poll gets only what is left. With a limit
    // of 10 s and a first connection after 4 s, the second has 6 s.
    const auto giveUp = std::chrono::steady_clock::now() + limit;
    for (int taken = 0; taken < count;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      // The remaining time is tested first because a negative timeout would make poll wait without
      // limit.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is not counted; the loop goes round and checks the time again.
      if (conn < 0) continue;
      ::close(conn);
      ++taken;
    }
    return true;
  }

 private:
  std::string path_;
  int fd_;
  bool listening_ = false;
};

TEST(GatewayDial, MutualTlsOverUnixSocket) {
  auto sim = BoxSim::start();
  ASSERT_TRUE(sim) << sim.error().message();
  // Clears any value inherited from the environment before the empty one is set.
  unsetenv(kGatewayAddressEnv);
  ScopedEnv empty(kGatewayAddressEnv, "");  // empty counts as unset

  TimeoutContext deadline(kLimit);
  auto gw = NewAPIGateway(deadline.ctx(), (*sim)->gatewayOptions());
  ASSERT_TRUE(gw) << gw.error().message() << "\n" << (*sim)->log();
  EXPECT_TRUE((*gw)->Box.QueryInfo(deadline.ctx(), {}));
}

TEST(GatewayDial, WaitsUntilTheSocketAppears) {
  auto sim = BoxSim::prepare();
  ASSERT_TRUE(sim) << sim.error().message();
  TimeoutContext deadline(kLimit);
  // `dial` is declared after the sim and the deadline, so it is destroyed before them. The future
  // from std::async waits for its thread, so even an early return leaves both alive until the dial
  // has ended.
  auto dial = std::async(std::launch::async, [&] { return NewAPIGateway(deadline.ctx(), (*sim)->gatewayOptions()); });

  EXPECT_EQ(dial.wait_for(1500ms), std::future_status::timeout) << "the dial must wait for the gateway";
  ASSERT_FALSE((*sim)->launch()) << (*sim)->log();

  auto gw = dial.get();
  ASSERT_TRUE(gw) << gw.error().message();
  EXPECT_FALSE(deadline.expired());
  EXPECT_TRUE((*gw)->Box.QueryInfo(deadline.ctx(), {}));
}

TEST(GatewayDial, CancelledContextEndsTheWait) {
  auto sim = BoxSim::prepare();  // certificates, but no gateway
  ASSERT_TRUE(sim) << sim.error().message();
  const std::string unixScheme = "unix://";
  ASSERT_EQ((*sim)->target().rfind(unixScheme, 0), 0u) << (*sim)->target();
  ClosingSocket socket((*sim)->target().substr(unixScheme.size()));
  ASSERT_TRUE(socket.listening()) << (*sim)->target();
  TimeoutContext deadline(kLimit);
  auto [ctx, cancel] = deadline.ctx().withCancel();
  bool retried = false;
  // Cancelled once the dial has failed an attempt and is trying again.
  std::thread canceller([&, cancel = cancel] {
    // The first closed connection is the failed attempt and the second proves the retry. The
    // cancel follows even when too few come, so the dial and the join still end.
    retried = socket.closeAttempts(2, kLimit);
    cancel();
  });
  auto gw = NewAPIGateway(ctx, (*sim)->gatewayOptions());
  // Joining makes the thread's write to `retried` visible here, and must come before an ASSERT can
  // return.
  canceller.join();
  EXPECT_TRUE(retried) << "the dial did not try the socket twice";
  ASSERT_FALSE(gw);
  // A cancelled dial reports the bare context text, without the "rpc error" wrapping that
  // cancelled calls carry.
  EXPECT_EQ(gw.error().message(), "context canceled");
  EXPECT_EQ(gw.error().code(), 1);
  EXPECT_FALSE(deadline.expired());
}

TEST(GatewayDial, AlreadyCancelledContextFailsAtOnce) {
  auto sim = BoxSim::start();
  ASSERT_TRUE(sim) << sim.error().message();
  // The sim is running and this context has no time limit, so the dial could succeed; only the
  // cancel accounts for the failure.
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  auto gw = NewAPIGateway(ctx, (*sim)->gatewayOptions());
  ASSERT_FALSE(gw);
  EXPECT_EQ(gw.error().message(), "context canceled");
}

TEST(GatewayDial, GatewayCertificateFromAnotherCaNeverConnects) {
  auto sim = BoxSim::start({.untrustedGateway = true});
  ASSERT_TRUE(sim) << sim.error().message();
  // Long enough for several attempts with the tests' short backoff.
  TimeoutContext deadline(1500ms);
  auto gw = NewAPIGateway(deadline.ctx(), (*sim)->gatewayOptions());
  ASSERT_FALSE(gw);
  EXPECT_EQ(gw.error().message(), "context canceled");
  // A refused certificate does not end the dial: it lasts until the deadline, and running out of
  // time gives the same "context canceled" text as a cancel.
  EXPECT_TRUE(deadline.expired());
  EXPECT_TRUE((*sim)->calls().empty());
}

TEST(GatewayDial, MissingCredentialFailsAtOnce) {
  TimeoutContext deadline(kLimit);
  // No credentials are set and the socket does not exist. An error at once shows that the
  // credentials are checked before any waiting.
  auto conn = dialConn(deadline.ctx(), CredOption{}, {.target = "unix:///nonexistent/box.sock"});
  ASSERT_FALSE(conn);
  EXPECT_NE(conn.error().message().find("transport security"), std::string::npos) << conn.error().message();
  EXPECT_FALSE(deadline.expired());
}

// A target that gRPC cannot use at all fails the dial at once instead of
// waiting for the context, whether it comes from the settings or the override.
TEST(GatewayDial, UnusableTargetFailsAtOnce) {
  struct Case {
    const char* target;
    bool viaOverride;
  };
  // The empty target is tried only through the settings, since an empty override counts as unset.
  const Case cases[] = {{"dns:///", false}, {"ipv4:bad", false}, {"", false}, {"dns:///", true}, {"ipv4:bad", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.viaOverride ? " (override)" : " (settings)"));
    unsetenv(kGatewayAddressEnv);
    // The optional sets the variable only for override cases and clears it at the end of each
    // round.
    std::optional<ScopedEnv> env;
    if (c.viaOverride) env.emplace(kGatewayAddressEnv, c.target);
    TimeoutContext deadline(kLimit);
    // In override cases the settings name a well-formed target with no listener. If the override
    // were ignored, the error would not quote c.target.
    auto conn = dialConn(deadline.ctx(), CredOption{grpc::InsecureChannelCredentials()},
                         {.target = c.viaOverride ? "unix:///nonexistent/box.sock" : c.target});
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message(),
              std::string("rpc error: code = Unavailable desc = grpc: cannot dial target \"") + c.target + "\"");
    EXPECT_FALSE(deadline.expired());
  }
}

TEST(GatewayDial, AddressOverrideDialsPlainText) {
  auto sim = BoxSim::start({.insecure = true});
  ASSERT_TRUE(sim) << sim.error().message();
  // Certificates are still loaded, from a set made for this purpose.
  auto certs = BoxSim::prepare();
  ASSERT_TRUE(certs) << certs.error().message();
  GatewayOptions opts = (*certs)->gatewayOptions();  // its TLS target has no listener
  ScopedEnv env(kGatewayAddressEnv, (*sim)->target());

  TimeoutContext deadline(kLimit);
  auto gw = NewAPIGateway(deadline.ctx(), opts);
  ASSERT_TRUE(gw) << gw.error().message();
  // No action is set, yet the sim logs "Poweroff": a default request powers the box off.
  common::ShutdownRequest off;
  EXPECT_TRUE((*gw)->Box.Shutdown(deadline.ctx(), off));
  EXPECT_TRUE(waitForCalls(
      **sim, R"("method":"/cloud.orvik.apis.common.BoxService/Shutdown","request":{"action":"Poweroff"})"));
}

TEST(GatewayDial, AddressOverrideStillNeedsTheCertificateFiles) {
  auto sim = BoxSim::start({.insecure = true});
  ASSERT_TRUE(sim) << sim.error().message();
  auto certs = BoxSim::prepare();
  ASSERT_TRUE(certs) << certs.error().message();
  GatewayOptions opts = (*certs)->gatewayOptions();
  // The plain-text sim is up and reachable, so the missing file alone must make the dial fail.
  std::filesystem::remove(opts.appCrt);
  ScopedEnv env(kGatewayAddressEnv, (*sim)->target());

  TimeoutContext deadline(kLimit);
  auto gw = NewAPIGateway(deadline.ctx(), opts);
  ASSERT_FALSE(gw);
  EXPECT_NE(gw.error().message().find(opts.appCrt), std::string::npos) << gw.error().message();
  EXPECT_TRUE((*sim)->calls().empty());
}

TEST(GatewayDial, DefaultsAreTheFixedSettings) {
  GatewayOptions opts;
  EXPECT_EQ(opts.caCrt, "/qivapp/run/certs/box.crt");
  EXPECT_EQ(opts.appCrt, "/qivapp/run/certs/app.crt");
  EXPECT_EQ(opts.appKey, "/qivapp/run/certs/app.key");
  EXPECT_EQ(opts.dial.target, "unix:///qivapp/run/sys/qiv-apis.socket");
  EXPECT_EQ(opts.dial.initialBackoff.count(), 0) << "the service keeps gRPC's standard backoff";
  EXPECT_EQ(opts.dial.maxBackoff.count(), 0);
}

TEST(GatewayDial, TargetIsTheOverrideWhenSetAndNotEmpty) {
  unsetenv(kGatewayAddressEnv);
  EXPECT_EQ(gatewayTarget(), "unix:///qivapp/run/sys/qiv-apis.socket");
  DialOptions elsewhere;
  elsewhere.target = "unix:///tmp/gateway.socket";
  EXPECT_EQ(gatewayTarget(elsewhere), "unix:///tmp/gateway.socket");
  {
    // The block ends the empty override before the next one is set.
    ScopedEnv empty(kGatewayAddressEnv, "");
    EXPECT_EQ(gatewayTarget(elsewhere), "unix:///tmp/gateway.socket");
  }
  ScopedEnv plain(kGatewayAddressEnv, "127.0.0.1:50051");
  // A non-empty override wins over both the default and the given options, and is returned as
  // written, without an added scheme.
  EXPECT_EQ(gatewayTarget(), "127.0.0.1:50051");
  EXPECT_EQ(gatewayTarget(elsewhere), "127.0.0.1:50051");
}

}  // namespace
}  // namespace orvik::apisdk
