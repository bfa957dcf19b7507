// The official SDK clients (1.x and 2.x) across a restart of the real
// service: a client connects over Streamable HTTP and calls the tool; the
// service is stopped with SIGTERM and started again; the same client object
// calls again without connecting anew (tests/e2e/restart_client.mjs). With
// the state directory the service keeps its session key in, the second call
// works and the stand-in sees both; without one, the client meets 404. Each
// test runs in private namespaces made by tests/support/private-ns.sh --net
// (as ctest runs it); run any other way, or without `npm ci` in tests/e2e,
// it skips with the reason.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/service_fixture.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace orvik::e2e {
namespace {

const fs::path kStateDir = "/qivapp/var/lib/orvik-mcp";
constexpr const char* kUrl = "http://127.0.0.1:3000/mcp";

struct Library {
  const char* name;
  const char* package;  // under node_modules, to skip when not installed
  const char* flag;     // restart_client.mjs --library
};

const Library kLibraries[] = {
    {"official SDK 1.x", "@modelcontextprotocol/sdk", "sdk1"},
    {"official SDK 2.x", "@modelcontextprotocol/client", "sdk2"},
};

class SessionRestartTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& library : kLibraries) {
      if (!fs::exists(kE2eDir / "node_modules" / library.package))
        GTEST_SKIP() << library.package << " is not installed: run npm ci in " << kE2eDir;
    }
    fs::remove_all(kStateDir);
    fs::create_directories(kStateDir);
    fs::permissions(kStateDir, fs::perms::owner_all);
  }

  std::vector<std::string> serviceEnv() const {
    if (!withStateDirectory_) return {};
    return {"STATE_DIRECTORY=" + kStateDir.string()};
  }

  // Stops the service as systemd does (SIGTERM), then starts it again.
  void restartService() {
    service_->kill(SIGTERM);
    ASSERT_EQ(service_->waitExit(10s), 0) << service_->err();
    ASSERT_FALSE(portOpen());
    startService(serviceEnv());
    waitServing();
  }

  struct Run {
    int status = -1;
    std::string out, err;
  };

  // The client connects and calls; the service restarts; the client calls
  // again and ends.
  Run runAcrossARestart(const Library& library) {
    const auto tag = std::to_string(++runs_);
    const fs::path resume = logDir_ / ("resume" + tag);
    ChildProcess node({"/usr/bin/env", "node", (kE2eDir / "restart_client.mjs").string(), kUrl, "--library",
                       library.flag, "--resume-file", resume.string()},
                      (logDir_ / ("node" + tag + ".out")).string(), (logDir_ / ("node" + tag + ".err")).string());
    Run run;
    const bool called =
        waitFor([&] { return node.out().find("e2e: first call ok ") != std::string::npos || !node.running(); }, 30s);
    if (called && node.running()) {
      restartService();
      std::ofstream(resume) << "go\n";
    }
    run.status = node.waitExit(70s).value_or(-1);
    run.out = node.out();
    run.err = node.err();
    return run;
  }

  std::size_t ledCalls() const {
    return simSaw(R"(ChangePowerLed","request":{"power_led":true})") +
           simSaw(R"(/cloud.orvik.apis.common.BoxService/QueryInfo")");
  }

  bool withStateDirectory_ = true;
  int runs_ = 0;
};

TEST_F(SessionRestartTest, EachClientCallsOnAcrossARestartWithoutConnectingAgain) {
  startSim();
  startService(serviceEnv());
  waitServing();
  for (const auto& library : kLibraries) {
    SCOPED_TRACE(library.name);
    const auto before = ledCalls();
    const Run run = runAcrossARestart(library);
    EXPECT_EQ(run.status, 0) << run.out << run.err << service_->err();
    const auto first = run.out.find("e2e: first call ok ");
    ASSERT_NE(first, std::string::npos) << run.out << run.err;
    const std::string session = run.out.substr(first + 19, 56);
    EXPECT_NE(run.out.find("e2e: ok 2025-11-25 " + session + "\n"), std::string::npos) << run.out << run.err;
    EXPECT_EQ(ledCalls(), before + 2) << sim_->out();
  }
  // The key was made on the first start, for the service's user alone.
  struct stat st {};
  ASSERT_EQ(::stat((kStateDir / "session-key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  EXPECT_TRUE(service_->running()) << service_->err();
}

TEST_F(SessionRestartTest, WithoutAStateDirectoryTheSessionsEndWithTheProcess) {
  withStateDirectory_ = false;
  startSim();
  startService(serviceEnv());
  waitServing();
  for (const auto& library : kLibraries) {
    SCOPED_TRACE(library.name);
    const auto before = ledCalls();
    const Run run = runAcrossARestart(library);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("e2e: first call ok "), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.err.find("Session not found"), std::string::npos) << run.err;
    EXPECT_EQ(ledCalls(), before + 1) << sim_->out();
  }
  EXPECT_FALSE(fs::exists(kStateDir / "session-key"));
}

TEST_F(SessionRestartTest, AKeyFileOthersCouldReadStopsStartUp) {
  { std::ofstream(kStateDir / "session-key") << std::string(32, 'k'); }
  fs::permissions(kStateDir / "session-key", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  startSim();
  startService(serviceEnv());
  const auto status = service_->waitExit(20s);
  ASSERT_TRUE(status) << "the service started with a key file others could read";
  EXPECT_EQ(*status, 2);
  EXPECT_NE(service_->err().find("session key file " + (kStateDir / "session-key").string() +
                                 ": mode 0640 lets others than its owner read or change it"),
            std::string::npos)
      << service_->err();
  EXPECT_FALSE(portOpen());
}

}  // namespace
}  // namespace orvik::e2e
