// Real MCP clients from npm against the service's Streamable HTTP endpoint,
// http://127.0.0.1:3000/mcp, with the appliance stand-in behind it: each
// client script (tests/e2e/*_client.mjs) lists the tool, switches the LED on,
// reads it back, and prints the protocol revision it used. Each test runs in
// private namespaces made by tests/support/private-ns.sh --net (as ctest runs
// it): an empty tmpfs over /qivapp and a loopback of its own. Run any other
// way, or without `npm ci` in tests/e2e, they skip with the reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/service_fixture.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace orvik::e2e {
namespace {

constexpr const char* kUrl = "http://127.0.0.1:3000/mcp";
constexpr std::string_view kToken = "e2e-T0ken.for~clients";

// One client library, driven by its script, and the revision it must end up
// speaking with this service.
struct Client {
  const char* name;
  const char* package;  // under node_modules, to skip when not installed
  const char* script;
  std::vector<std::string> args;
  const char* revision;
};

const Client kClients[] = {
    {"official SDK 1.x", "@modelcontextprotocol/sdk", "sdk1_streamable_client.mjs", {}, "2025-11-25"},
    {"official SDK 2.x, initialize only (its default)",
     "@modelcontextprotocol/client",
     "sdk2_streamable_client.mjs",
     {"--negotiation", "legacy"},
     "2025-11-25"},
    {"official SDK 2.x, server/discover then initialize",
     "@modelcontextprotocol/client",
     "sdk2_streamable_client.mjs",
     {"--negotiation", "auto"},
     "2026-07-28"},
    {"official SDK 2.x, 2026-07-28 only",
     "@modelcontextprotocol/client",
     "sdk2_streamable_client.mjs",
     {"--negotiation", "pin"},
     "2026-07-28"},
    {"Vercel AI SDK", "@ai-sdk/mcp", "ai_sdk_http_client.mjs", {}, "2026-07-28"},
};

struct ClientRun {
  int status = -1;
  std::string out, err;
};

class StreamableClientsTest : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& client : kClients) {
      if (!fs::exists(kE2eDir / "node_modules" / client.package))
        GTEST_SKIP() << client.package << " is not installed: run npm ci in " << kE2eDir;
    }
  }

  // The stand-in, then the service (with `env`, NAME=VALUE entries, set),
  // serving on port 3000.
  void start(std::vector<std::string> env = {}) {
    startSim();
    startService(std::move(env));
    waitServing();
  }

  // A file holding the token the way the service demands it: the service's
  // user's, readable by it alone.
  std::string tokenFile() {
    const fs::path path = logDir_ / "token";
    std::ofstream(path) << kToken << "\n";
    ::chmod(path.c_str(), 0600);
    return path.string();
  }

  // Runs one client script to its end (its own deadline is 20 s).
  ClientRun runClient(const Client& client, std::vector<std::string> extra = {}) {
    const auto tag = std::to_string(++runs_);
    std::vector<std::string> argv{"/usr/bin/env", "node", (kE2eDir / client.script).string(), kUrl};
    argv.insert(argv.end(), client.args.begin(), client.args.end());
    argv.insert(argv.end(), extra.begin(), extra.end());
    ChildProcess node(argv, (logDir_ / ("node" + tag + ".out")).string(), (logDir_ / ("node" + tag + ".err")).string());
    const auto status = node.waitExit(30s);
    return {status.value_or(-1), node.out(), node.err()};
  }

  // Device calls the stand-in has received so far, and of them led-on's.
  std::size_t deviceCalls() const { return simSaw(R"({"method":")"); }
  std::size_t ledOnCalls() const { return simSaw(R"(ChangePowerLed","request":{"power_led":true})"); }

  int runs_ = 0;
};

TEST_F(StreamableClientsTest, EachClientListsAndCallsTheToolAtTheRevisionItNegotiates) {
  start();
  for (const auto& client : kClients) {
    SCOPED_TRACE(client.name);
    const auto ledOnBefore = ledOnCalls();
    const auto run = runClient(client);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.out, std::string("e2e: ok ") + client.revision + "\n") << run.err;
    EXPECT_EQ(ledOnCalls(), ledOnBefore + 1) << sim_->out();
  }
  EXPECT_TRUE(service_->running()) << service_->err();
}

TEST_F(StreamableClientsTest, WithATokenFileOnlyClientsSendingTheTokenReachTheDevice) {
  const auto token = tokenFile();
  start({"ORVIK_MCP_TOKEN_FILE=" + token});
  for (const auto& client : kClients) {
    SCOPED_TRACE(client.name);
    const auto callsBefore = deviceCalls();
    const auto refused = runClient(client);
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("401"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("a valid access token is required"), std::string::npos) << refused.err;
    EXPECT_EQ(deviceCalls(), callsBefore) << sim_->out();

    const auto ledOnBefore = ledOnCalls();
    const auto served = runClient(client, {"--token-file", token});
    EXPECT_EQ(served.status, 0) << served.out << served.err;
    EXPECT_EQ(served.out, std::string("e2e: ok ") + client.revision + "\n") << served.err;
    EXPECT_EQ(ledOnCalls(), ledOnBefore + 1) << sim_->out();
  }
  EXPECT_TRUE(service_->running()) << service_->err();
}

// Without the token, an official SDK client fails at once with the 401's
// reason. Given an OAuth provider, as OAuth-capable hosts give it, its probes
// for OAuth metadata are answered 404 without the token and the client
// registration it then tries is refused like any request without the token:
// it fails within a second with the same reason, never sends the user to
// authorize, and nothing reaches the device.
TEST_F(StreamableClientsTest, WithoutTheTokenOfficialClientsFailFastWithTheReasonAndFindNoOAuth) {
  start({"ORVIK_MCP_TOKEN_FILE=" + tokenFile()});
  const Client probe{"", "", "token_probe_client.mjs", {}, ""};
  for (const char* library : {"sdk1", "sdk2"}) {
    for (const bool oauth : {false, true}) {
      SCOPED_TRACE(std::string(library) + (oauth ? " with an OAuth provider" : ""));
      std::vector<std::string> args{"--library", library};
      if (oauth) args.emplace_back("--oauth");
      const auto run = runClient(probe, args);
      ASSERT_EQ(run.status, 0) << run.out << run.err;
      const auto seen = boost::json::parse(run.out).as_object();
      EXPECT_EQ(seen.at("connected"), false) << run.out;
      EXPECT_LT(seen.at("elapsedMs").to_number<double>(), 5000) << run.out;
      EXPECT_EQ(seen.at("redirected"), false) << run.out;
      EXPECT_EQ(seen.at("registered"), false) << run.out;
      const auto& requests = seen.at("requests").as_array();
      ASSERT_FALSE(requests.empty()) << run.out;
      EXPECT_EQ(requests.front(), "POST /mcp 401") << run.out;
      // With a provider the SDK also reads the metadata paths and tries
      // POST /register, refused like any request without the token.
      if (!oauth) {
        EXPECT_EQ(requests.size(), 1u) << run.out;
      }
      EXPECT_NE(seen.at("error").as_string().find("a valid access token is required"), std::string::npos) << run.out;
      for (const auto& request : requests) {
        const std::string_view r = request.as_string();
        const bool metadata = r.find("/.well-known/oauth-") != std::string_view::npos;
        EXPECT_TRUE(r.ends_with(metadata ? " 404" : " 401")) << r;
      }
    }
  }
  EXPECT_EQ(deviceCalls(), 0u) << sim_->out();
  EXPECT_TRUE(service_->running()) << service_->err();
}

}  // namespace
}  // namespace orvik::e2e
