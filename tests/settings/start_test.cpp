// The real orvik-mcp binary at start: --version, --help, usage errors, and
// bad opt-in settings refused with status 2 before anything is opened. Each
// test runs in private namespaces made by tests/support/private-ns.sh --net
// (as ctest runs it), so a setting wrongly let through starts a service on an
// empty /qivapp and a private loopback; run any other way, they skip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/http_test_client.hpp"
#include "settings/version.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/private_namespace.hpp"
#include "support/tcp_probe.hpp"
#include "support/wait_for.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace orvik::settings {
namespace {

using testsupport::canConnect;
using testsupport::ChildProcess;
using testsupport::waitFor;

// What one run left behind. A status of -1 means no exit status was obtained, which cannot be
// mistaken for the 0 or 2 the tests expect.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Drives the binary in two ways: run() for starts that must end by themselves, startServing() for
// one that must stay up. Both pass settings through this process's environment, setting the
// variables just before the child is created and removing them straight after, so one start does
// not affect the next.
class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from here, so dir_ stays empty, but TearDown still runs; its check for an
    // empty dir_ covers this case.
    if (const auto why = testsupport::notInPrivateNamespace(/*network=*/true); !why.empty())
      GTEST_SKIP() << why << ": run as root through tests/support/private-ns.sh --net -- (as ctest does), "
                   << "so that a service started by mistake cannot take /qivapp or port 3000";
    dir_ = fs::temp_directory_path() / ("orvik-start-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Runs the service with `args` and the variables in `env` set (the
  // gateway override removed) until it exits; a service that keeps running
  // is killed and fails the test.
  Outcome run(std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), ORVIK_MCP_BIN);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    // Each run within a test gets its own pair of files: out0 and err0, then out1 and err1.
    const auto out = dir_ / ("out" + std::to_string(runs_)), err = dir_ / ("err" + std::to_string(runs_));
    ++runs_;
    ChildProcess service(args, out.string(), err.string(), {"QIVAPP_API_GATEWAY_ADDRESS"});
    for (const auto& entry : env) ::unsetenv(entry.first.c_str());
    EXPECT_TRUE(service.started());
    const auto status = service.waitExit(20s);
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function returning void. The
    // run goes on and hands back -1, so the caller's status check fails as well.
    EXPECT_TRUE(status) << "still running: " << service.err();
    return {status.value_or(-1), service.out(), service.err()};
  }

  // Starts the stand-in in plain text on loopback and the service pointed at
  // it (QIVAPP_API_GATEWAY_ADDRESS) with the variables in `env`; returns
  // once the service's port opens, which it does after reaching the gateway.
  void startServing(const std::map<std::string, std::string>& env, const char* ip) {
    const fs::path ready = dir_ / "sim.ready";
    sim_ = std::make_unique<ChildProcess>(std::vector<std::string>{ORVIK_BOX_SIM_BIN, "--listen", "127.0.0.1:50051",
                                                                   "--insecure", "--ready-file", ready.string()},
                                          (dir_ / "sim.out").string(), (dir_ / "sim.err").string());
    ASSERT_TRUE(sim_->started());
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); }, 20s)) << sim_->err();

    ::setenv("QIVAPP_API_GATEWAY_ADDRESS", "127.0.0.1:50051", 1);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    service_ = std::make_unique<ChildProcess>(std::vector<std::string>{ORVIK_MCP_BIN}, (dir_ / "mcp.out").string(),
                                              (dir_ / "mcp.err").string());
    ::unsetenv("QIVAPP_API_GATEWAY_ADDRESS");
    for (const auto& entry : env) ::unsetenv(entry.first.c_str());
    ASSERT_TRUE(service_->started());
    // The port is fixed at 3000, so a listen address passed in env has to keep that port and be
    // reachable at ip.
    ASSERT_TRUE(waitFor([&] { return canConnect(ip, 3000); }, 20s)) << service_->out() << service_->err();
  }

  std::string tokenFile(const std::string& name, const std::string& content, mode_t mode) {
    const fs::path path = dir_ / name;
    std::ofstream(path) << content;
    // Checked because the tests depend on exactly this mode, while a new file gets one shaped by
    // the umask.
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path.string();
  }

  fs::path dir_;
  int runs_ = 0;
  std::unique_ptr<ChildProcess> sim_;
  std::unique_ptr<ChildProcess> service_;
};

TEST_F(StartTest, VersionPrintsTheNameAndVersion) {
  const Outcome o = run({"--version"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, std::string("orvik-mcp ") + kVersion + "\n");
  EXPECT_EQ(o.err, "");
  // /qivapp starts empty in the private namespace, so a var directory in it would be the work of
  // the service under test.
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, HelpPrintsUsagePathsVariablesAndTheUnit) {
  const Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  for (const char* expected : {"Usage: orvik-mcp [--help | --version]", "/qivapp/run/certs/app.key",
                               "/qivapp/run/sys/qiv-apis.socket", "/qivapp/var/logs/mcp-app.log", "ORVIK_MCP_LISTEN",
                               "ORVIK_MCP_TOKEN_FILE", "QIVAPP_API_GATEWAY_ADDRESS", "orvik-mcp.service"}) {
    EXPECT_NE(o.out.find(expected), std::string::npos) << expected << " missing from:\n" << o.out;
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, AnyOtherArgumentIsAUsageErrorWithStatus2) {
  // --version and --help are each valid alone; together they are refused for their number, not
  // their names.
  const struct {
    std::vector<std::string> args;
    std::string firstLine;
  } cases[] = {
      {{"--port=3001"}, R"(orvik-mcp: unknown argument "--port=3001")"},
      {{"-v"}, R"(orvik-mcp: unknown argument "-v")"},
      {{"--version", "--help"}, "orvik-mcp: takes at most one argument"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 2) << c.firstLine;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.firstLine + "\nUsage: orvik-mcp [--help | --version]\n");
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, BadTokenFilesStopStartUpWithStatus2) {
  const std::string missing = (dir_ / "missing").string();
  // Each file differs from a good one in a single way: no content, mode 0644, or a foreign owner.
  // That ties each message to one cause.
  const std::string empty = tokenFile("empty", "", 0600);
  const std::string readable = tokenFile("readable", "s3cr3t\n", 0644);
  const std::string foreign = tokenFile("foreign", "s3cr3t\n", 0600);
  // Owned by "nobody": the service runs as root here.
  ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {missing, "cannot open: No such file or directory"},
      {empty, "empty"},
      {readable,
       "mode 0644 lets others than its owner read or change it; make it 0600 or 0400 (chmod 600 " + readable + ")"},
      {foreign, "owned by uid 65534, not by the service's user (uid " + std::to_string(::geteuid()) + ")"},
  };
  for (const auto& c : cases) {
    const Outcome o = run({}, {{"ORVIK_MCP_TOKEN_FILE", c.path}});
    EXPECT_EQ(o.status, 2) << c.path;
    // Comparing the whole output also shows that the token held in readable and foreign is not
    // printed.
    EXPECT_EQ(o.err, "ORVIK_MCP_TOKEN_FILE: access token file " + c.path + ": " + c.why + "\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, AMalformedListenAddressStopsStartUpWithStatus2) {
  // The empty string means set but empty, which is refused and not replaced by the default. 70000
  // lies above 65535, and the last address has a blank in its host.
  for (const char* address : {"", "3000", "127.0.0.1", "::1:3000", "127.0.0.1:0", "127.0.0.1:70000", "a b:3000"}) {
    const Outcome o = run({}, {{"ORVIK_MCP_LISTEN", address}});
    EXPECT_EQ(o.status, 2) << address;
    EXPECT_TRUE(o.err.starts_with(std::string("ORVIK_MCP_LISTEN: listen address \"") + address + "\": ")) << o.err;
    EXPECT_TRUE(o.err.ends_with("\n"));
    // The first newline must also be the last character, so the message is exactly one line.
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, ABadOperationPolicyStopsStartUpWithStatus2) {
  const std::string names = "power-off, reboot, query-led-status, led-off, led-on";
  // A trailing comma counts as an empty last entry, so the third value is refused as a whole
  // although led-on is a valid name.
  const struct {
    const char* value;
    std::string why;
  } cases[] = {
      {"", "set but empty; name the operations this service may perform, among " + names},
      {"query-led-status,shutdown", "unknown operation \"shutdown\"; the operations are " + names},
      {"led-on,", "empty entry in \"led-on,\"; separate the names by single commas"},
  };
  for (const auto& c : cases) {
    const Outcome o = run({}, {{"ORVIK_MCP_ALLOWED_OPERATIONS", c.value}});
    EXPECT_EQ(o.status, 2) << c.value;
    EXPECT_EQ(o.err, "ORVIK_MCP_ALLOWED_OPERATIONS: " + c.why + "\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, HelpNamesTheOperationPolicy) {
  const Outcome o = run({"--help"});
  EXPECT_EQ(o.status, 0);
  for (const char* expected :
       {"ORVIK_MCP_ALLOWED_OPERATIONS=NAME,NAME,...", "power-off, reboot, query-led-status, led-off, led-on"}) {
    // The five names must appear in one unbroken run, so wrapping that list over two lines in the
    // help text fails this.
    EXPECT_NE(o.out.find(expected), std::string::npos) << expected << " missing from:\n" << o.out;
  }
}

TEST_F(StartTest, ABadMetricsSwitchStopsStartUpWithStatus2) {
  const struct {
    const char* value;
    std::string why;
  } cases[] = {
      {"", "set but empty; use on or off (or 1/0, true/false, yes/no)"},
      {"enable", "\"enable\" is not a switch; use on or off (or 1/0, true/false, yes/no)"},
  };
  for (const auto& c : cases) {
    const Outcome o = run({}, {{"ORVIK_MCP_METRICS", c.value}});
    EXPECT_EQ(o.status, 2) << c.value;
    EXPECT_EQ(o.err, "ORVIK_MCP_METRICS: " + c.why + "\n");
    EXPECT_EQ(o.out, "");
  }
  EXPECT_FALSE(fs::exists("/qivapp/var")) << "the log directory was made";
}

TEST_F(StartTest, TheListenAddressSetIsTheOneServed) {
  startServing({{"ORVIK_MCP_LISTEN", "127.0.0.2:3000"}}, "127.0.0.2");
  EXPECT_FALSE(canConnect("127.0.0.1", 3000)) << "serves other addresses of the machine too";
  EXPECT_TRUE(service_->running()) << service_->err();
}

TEST_F(StartTest, ATokenFileMakesEveryRequestPresentTheTokenWhichIsNeverLogged) {
  constexpr std::string_view kToken = "s3cr3t-T0ken";
  // A request with no bearer token gets a challenge without an error code; one with a wrong token
  // gets invalid_token.
  const std::string kAskMissing =
      R"(Bearer error_description="a static bearer token is required; this server offers no OAuth")";
  const std::string kAskInvalid =
      R"(Bearer error="invalid_token", error_description="the static bearer token is not valid; this server offers no OAuth")";
  startServing({{"ORVIK_MCP_TOKEN_FILE", tokenFile("token", std::string(kToken) + "\n", 0600)}}, "127.0.0.1");

  // Basic with the right token counts as missing, since the scheme is not Bearer. The letter case
  // of the scheme does not matter, and the token followed by x shows that a matching prefix is not
  // enough.
  const struct {
    std::string authorization;  // empty: no header
    int status;
    std::string wwwAuthenticate;
  } cases[] = {
      {"", 401, kAskMissing},
      {"Bearer wrong", 401, kAskInvalid},
      {"Bearer " + std::string(kToken) + "x", 401, kAskInvalid},
      {"Basic " + std::string(kToken), 401, kAskMissing},
      {"Bearer " + std::string(kToken), 200, ""},
      {"bearer " + std::string(kToken), 200, ""},
  };
  for (const auto& c : cases) {
    mcp::testing::HttpTestClient client(3000);
    std::string request = "GET /sse HTTP/1.1\r\nHost: 127.0.0.1:3000\r\n";
    if (!c.authorization.empty()) request += "Authorization: " + c.authorization + "\r\n";
    client.send(request + "\r\n");
    // Just the head is read: an event stream, which an accepted request to /sse opens, has no end
    // to wait for.
    const auto reply = client.readHeadOnly();
    EXPECT_EQ(reply.status, c.status) << c.authorization << "\n" << reply.head;
    if (c.status == 401) {
      EXPECT_EQ(reply.header("WWW-Authenticate").value_or("(none)"), c.wwwAuthenticate);
    }
  }

  EXPECT_TRUE(service_->running()) << service_->err();
  // The service must have ended before its log and outputs are read, or late lines could be
  // missed.
  service_->kill(SIGTERM);
  EXPECT_TRUE(service_->waitExit(20s)) << "still running";
  const std::string logFile = testsupport::readFile("/qivapp/var/logs/mcp-app.log");
  // Searching an empty log would pass without proving anything.
  EXPECT_NE(logFile, "") << "no log file to look into";
  for (const std::string& text : {service_->out(), service_->err(), logFile}) {
    // The refused row with x appended contains the token too, so a line quoting a rejected header
    // would be caught as well.
    EXPECT_EQ(text.find(kToken), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace orvik::settings
