#include "e2e/service_fixture.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/private_namespace.hpp"
#include "support/tcp_probe.hpp"

namespace orvik::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool portOpen() { return testsupport::canConnect("127.0.0.1", kPort); }

std::size_t ServiceFixture::simSaw(std::string_view needle) const {
  const std::string out = sim_->out();
  std::size_t n = 0;
  // Matches don't overlap: "aa" is counted twice in "aaaa". The needle must not be empty, or the
  // position would never advance.
  for (auto at = out.find(needle); at != std::string::npos; at = out.find(needle, at + needle.size())) ++n;
  return n;
}

void ServiceFixture::SetUp() {
  if (const auto why = testsupport::notInPrivateNamespace(/*network=*/true); !why.empty())
    GTEST_SKIP() << why << ": run as root through tests/support/private-ns.sh --net -- (as ctest does), "
                 << "so that /qivapp and port 3000 are not the machine's own";
  private_ = true;
  if (!fs::exists(kCertDir / "app.crt")) {
    const std::string cmd = std::string(ORVIK_DEV_CERTS) + " " + kCertDir.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  fs::create_directories(kSocket.parent_path());
  fs::remove(kSocket);
  logDir_ = fs::temp_directory_path() / ("orvik-e2e-" + std::to_string(getpid()));
  fs::create_directories(logDir_);
}

void ServiceFixture::TearDown() {
  if (!private_) return;
  service_.reset();
  if (sim_) sim_->kill(SIGTERM), sim_->waitExit(5s);
  sim_.reset();
  fs::remove(kSocket);
  // The path is still empty if SetUp stopped at the certificates.
  if (!logDir_.empty()) fs::remove_all(logDir_);
}

void ServiceFixture::startSim(std::vector<std::string> extra) {
  std::vector<std::string> argv{ORVIK_BOX_SIM_BIN,
                                "--listen",
                                "unix://" + kSocket.string(),
                                "--cert",
                                (kCertDir / "gateway.crt").string(),
                                "--key",
                                (kCertDir / "gateway.key").string(),
                                "--ca",
                                (kCertDir / "box.crt").string()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  sim_ = std::make_unique<ChildProcess>(argv, (logDir_ / "sim.out").string(), (logDir_ / "sim.err").string());
  ASSERT_TRUE(sim_->started());
  ASSERT_TRUE(waitFor([] { return fs::exists(kSocket); }, 10s)) << sim_->err();
}

void ServiceFixture::startService(std::vector<std::string> env) {
  std::vector<std::string> argv;
  if (!env.empty()) {
    // env replaces itself with the service, so signals and the exit status are the service's own.
    argv.push_back("/usr/bin/env");
    argv.insert(argv.end(), env.begin(), env.end());
  }
  argv.push_back(ORVIK_MCP_BIN);
  service_ = std::make_unique<ChildProcess>(argv, (logDir_ / "mcp.out").string(), (logDir_ / "mcp.err").string(),
                                            std::vector<std::string>{"QIVAPP_API_GATEWAY_ADDRESS"});
  // Doesn't wait for the port, since a test may expect it to stay closed; waitServing does that.
  ASSERT_TRUE(service_->started());
}

void ServiceFixture::waitServing() {
  ASSERT_TRUE(waitFor([] { return portOpen(); }, 20s)) << service_->out() << service_->err();
}

}  // namespace orvik::e2e
