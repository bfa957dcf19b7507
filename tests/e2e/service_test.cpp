// Process-level tests of orvik-mcp and orvik-box-sim on the service's fixed
// paths (/qivapp/...) and port 3000. Each runs in private namespaces made by
// tests/support/private-ns.sh --net (as ctest runs it): an empty tmpfs over
// /qivapp and a loopback of its own, so the machine's /qivapp and port 3000
// are never touched. Run any other way, they skip with the reason.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/service_fixture.hpp"
#include "mcp/http_test_client.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace orvik::e2e {
namespace {

using mcp::testing::HttpTestClient;
using mcp::testing::postRequest;

class ServiceTest : public ServiceFixture {};

// One MCP session over a raw HTTP stream, posting on separate connections.
class Session {
 public:
  Session() : stream_(kPort) {
    stream_.send("GET /sse HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
    auto head = stream_.readHeadOnly();
    EXPECT_EQ(head.status, 200);
    const std::string endpoint = stream_.readChunk();
    const auto at = endpoint.find("sessionId=");
    id_ = endpoint.substr(at + 10, 36);
  }

  // The response body of one request, as the POST's 202 reply carries it.
  boost::json::value request(const std::string& body) {
    HttpTestClient post(kPort);
    post.send(postRequest(id_, body));
    auto reply = post.readResponse();
    EXPECT_EQ(reply.status, 202) << reply.body;
    return boost::json::parse(reply.body);
  }

  const std::string& id() const { return id_; }

 private:
  HttpTestClient stream_;
  std::string id_;
};

// The files of a directory that something opened for reading and closed
// again since the object was made.
class ReadsIn {
 public:
  explicit ReadsIn(const fs::path& dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_NOWRITE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~ReadsIn() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadsIn(const ReadsIn&) = delete;
  ReadsIn& operator=(const ReadsIn&) = delete;

  // False when the directory cannot be watched.
  bool watching() const { return fd_ >= 0; }

  // Whether each of `names` has been read so far.
  bool haveBeenRead(std::initializer_list<const char*> names) {
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = ::read(fd_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(events + at);
        if (e->len > 0) read_.insert(e->name);
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return std::all_of(names.begin(), names.end(), [this](const char* name) { return read_.contains(name); });
  }

 private:
  int fd_;
  std::set<std::string> read_;
};

TEST_F(ServiceTest, PortStaysClosedUntilTheGatewaySocketAppears) {
  ReadsIn certs(kCertDir);
  ASSERT_TRUE(certs.watching()) << kCertDir;
  startService();
  // With its certificates read, the service dials the gateway, which is not
  // there yet.
  ASSERT_TRUE(waitFor([&] { return certs.haveBeenRead({"app.crt", "app.key", "box.crt"}); }, 20s)) << service_->err();
  // It goes on waiting, not listening: through its first attempt and the
  // retry about a second later.
  EXPECT_FALSE(waitFor([] { return portOpen(); }, 1500ms)) << "listening without the gateway";
  EXPECT_TRUE(service_->running()) << service_->err();
  EXPECT_FALSE(portOpen());
  startSim();
  waitServing();
}

TEST_F(ServiceTest, ServesThePowerToolToAnMcpSession) {
  startSim();
  startService();
  waitServing();

  Session s;
  auto init = s.request(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                        R"("capabilities":{},"clientInfo":{"name":"t","version":"0"}}})");
  EXPECT_EQ(boost::json::serialize(init.at("result").at("serverInfo")), R"({"name":"Orvik Mcp 🚀","version":"1.0.0"})");
  EXPECT_EQ(init.at("result").at("protocolVersion"), "2024-11-05");

  auto list = s.request(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
  const auto& tools = list.at("result").at("tools").as_array();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0].at("name"), "orvik_power");

  auto call = s.request(
      R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})");
  EXPECT_EQ(boost::json::serialize(call.at("result")),
            R"({"content":[{"type":"text","text":"operation success 操作成功"}]})");
  EXPECT_NE(
      sim_->out().find(R"("method":"/cloud.orvik.apis.common.BoxService/Shutdown","request":{"action":"Reboot"})"),
      std::string::npos)
      << sim_->out();

  s.request(
      R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"explode"}}})");
  // One audit record per tool call: what was asked, by whom, how it ended.
  // Each is written once its answer is on the way, so it may trail the answer.
  std::vector<boost::json::object> audits;
  auto readAudits = [&audits] {
    audits.clear();
    std::istringstream log(readFile("/qivapp/var/logs/mcp-app.log"));
    for (std::string line; std::getline(log, line);) {
      auto record = boost::json::parse(line).as_object();
      if (record["message"] == "tool call") audits.push_back(record);
    }
    return audits.size() >= 2;
  };
  waitFor(readAudits, 5s);
  ASSERT_EQ(audits.size(), 2u);
  // An operation the tool performed is named as the schema lists it; a name
  // that is none stands alone under "requested".
  const struct {
    const char* operation;  // null: none
    const char* requested;  // null: none
    const char* outcome;
  } expected[] = {{"reboot", nullptr, "success"}, {nullptr, "explode", "failed"}};
  for (std::size_t i = 0; i < audits.size(); ++i) {
    auto& a = audits[i];
    EXPECT_EQ(a["level"], "info");
    EXPECT_EQ(a["tool"], "orvik_power");
    EXPECT_EQ(a.if_contains("operation") ? a.at("operation") : nullptr,
              expected[i].operation ? boost::json::value(expected[i].operation) : nullptr);
    EXPECT_EQ(a.if_contains("requested") ? a.at("requested") : nullptr,
              expected[i].requested ? boost::json::value(expected[i].requested) : nullptr);
    EXPECT_EQ(a["outcome"], expected[i].outcome);
    EXPECT_EQ(a["client"], "127.0.0.1");
    EXPECT_EQ(a["transport"], "sse");
    EXPECT_EQ(a["session"], boost::json::value(s.id()));
  }
  EXPECT_EQ(audits[1]["error"], "unsupport operation");
}

TEST_F(ServiceTest, AToolCallOverStreamableHttpIsServedAndAudited) {
  startSim();
  startService();
  waitServing();
  const std::string body =
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"led-off"},)"
      R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}}}})";
  HttpTestClient c(kPort);
  c.send(
      "POST /mcp HTTP/1.1\r\nHost: localhost:3000\r\nAccept: application/json, text/event-stream\r\n"
      "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: orvik_power\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  auto reply = c.readResponse();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(
      reply.body,
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":"operation success 操作成功"}]}})");
  EXPECT_NE(sim_->out().find(R"(ChangePowerLed","request":{"power_led":false})"), std::string::npos) << sim_->out();
  boost::json::object audit;
  waitFor(
      [&] {
        std::istringstream log(readFile("/qivapp/var/logs/mcp-app.log"));
        for (std::string line; std::getline(log, line);) {
          auto record = boost::json::parse(line).as_object();
          if (record["message"] == "tool call") audit = record;
        }
        return !audit.empty();
      },
      5s);
  EXPECT_EQ(audit["operation"], "led-off");
  EXPECT_EQ(audit["outcome"], "success");
  EXPECT_EQ(audit["transport"], "streamable-http");
  EXPECT_EQ(audit["client"], "127.0.0.1");
}

TEST_F(ServiceTest, SigtermAnswersCallsInFlightEndsStreamsClosesTheGatewayAndExitsZero) {
  startSim({"--delay", "QueryInfo=10000"});
  startService();
  waitServing();

  HttpTestClient stream(kPort);
  stream.send("GET /sse HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
  ASSERT_EQ(stream.readHeadOnly().status, 200);
  const std::string endpoint = stream.readChunk();
  const std::string id = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
  HttpTestClient caller(kPort);
  caller.send(postRequest(
      id,
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"query-led-status"}}})"));
  // The stand-in has the call when it logs it; give it a moment to arrive.
  ASSERT_TRUE(waitFor([&] { return sim_->out().find("QueryInfo") != std::string::npos; }, 5s)) << sim_->out();

  const auto began = std::chrono::steady_clock::now();
  service_->kill(SIGTERM);
  auto reply = caller.readResponse();
  EXPECT_EQ(reply.status, 202);
  EXPECT_EQ(
      reply.body,
      R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"rpc error: code = Canceled desc = context canceled"}})"
      "\n");
  EXPECT_NE(stream.readChunk().find(R"("id":7)"), std::string::npos);
  EXPECT_EQ(stream.readChunk(), "");  // the body's last chunk
  EXPECT_EQ(service_->waitExit(5s), 0) << service_->err();
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  const std::string log = readFile("/qivapp/var/logs/mcp-app.log");
  EXPECT_NE(log.find(R"("signal":"SIGTERM")"), std::string::npos) << log;
  EXPECT_NE(log.find(R"("message":"orvik-mcp stopped")"), std::string::npos) << log;
}

// Calls that name no operation leave one record and then a count per client,
// however many there are; a call that names one keeps its own record; the
// count still held is written when the service stops.
TEST_F(ServiceTest, CallsNamingNoOperationAreCoalescedInTheLog) {
  startSim();
  startService();
  waitServing();
  Session s;
  constexpr int kStray = 64;
  for (int i = 0; i < kStray; ++i) {
    s.request(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
              R"(,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"explode"}}})");
    if (i == kStray / 2) {
      s.request(
          R"({"jsonrpc":"2.0","id":"q","method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"QUERY-LED-STATUS"}}})");
    }
  }
  service_->kill(SIGTERM);
  ASSERT_EQ(service_->waitExit(5s), 0) << service_->err();

  std::vector<boost::json::object> records;
  std::istringstream log(readFile("/qivapp/var/logs/mcp-app.log"));
  for (std::string line; std::getline(log, line);) {
    auto record = boost::json::parse(line).as_object();
    if (record["message"] == "tool call" || record["message"] == "tool calls coalesced") {
      records.push_back(std::move(record));
    }
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["requested"], "explode");
  EXPECT_EQ(records[0]["outcome"], "failed");
  EXPECT_EQ(records[1]["operation"], "query-led-status");
  EXPECT_EQ(records[1]["requested"], "QUERY-LED-STATUS");
  EXPECT_EQ(records[1]["outcome"], "success");
  EXPECT_EQ(records[2]["message"], "tool calls coalesced");
  EXPECT_EQ(records[2]["client"], "127.0.0.1");
  EXPECT_EQ(records[2]["count"], kStray - 1);
  EXPECT_EQ(records[2]["error"], "unsupport operation");
}

TEST_F(ServiceTest, PortTakenEndsWithStatus2AndTheListenError) {
  // Hold port 3000 the way another server would: all addresses, both families.
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_port = htons(kPort);
  addr.sin6_addr = in6addr_any;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);

  startSim();
  startService();
  auto status = service_->waitExit(20s);
  ::close(fd);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, 2);
  EXPECT_EQ(service_->err(), "listen tcp :3000: bind: address already in use\n");
}

// The probes of the real service: without the token that every other path
// needs, leaving no log record and making no device call, and /readyz saying
// when the gateway could not be opened at all.
TEST_F(ServiceTest, TheProbesAnswerWithoutTheTokenAndLeaveNoTrace) {
  const fs::path token = logDir_ / "token";
  std::ofstream(token) << "probe-test-token\n";
  fs::permissions(token, fs::perms::owner_read | fs::perms::owner_write);
  startSim();
  startService({"ORVIK_MCP_TOKEN_FILE=" + token.string()});
  waitServing();
  auto get = [](HttpTestClient& c, std::string_view path) {
    c.send("GET " + std::string(path) + " HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
    const auto r = c.readResponse();
    return std::to_string(r.status) + " " + r.body;
  };
  HttpTestClient c(kPort);
  EXPECT_EQ(get(c, "/mcp").substr(0, 4), "401 ");
  HttpTestClient probe(kPort);
  const auto logBefore = readFile("/qivapp/var/logs/mcp-app.log");
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(get(probe, "/livez"), "200 {\"status\":\"live\"}\n");
    EXPECT_EQ(get(probe, "/readyz"), "200 {\"status\":\"ready\"}\n");
  }
  EXPECT_EQ(readFile("/qivapp/var/logs/mcp-app.log"), logBefore);
  EXPECT_EQ(sim_->out(), "") << "no device call";
}

TEST_F(ServiceTest, WithoutItsGatewayTheServiceIsLiveButNeverReady) {
  // A key that cannot be read: the gateway is never opened, and the service
  // serves all the same.
  fs::rename(kCertDir / "app.key", kCertDir / "app.key.away");
  startService();
  waitServing();
  HttpTestClient probe(kPort);
  probe.send("GET /readyz HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
  auto r = probe.readResponse();
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"status\":\"unavailable\",\"reason\":\"device API gateway not opened\"}\n");
  probe.send("GET /livez HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
  r = probe.readResponse();
  EXPECT_EQ(r.status, 200);
  fs::rename(kCertDir / "app.key.away", kCertDir / "app.key");
}

TEST_F(ServiceTest, OfficialSdkClientListsAndCallsTheTool) {
  const fs::path& dir = kE2eDir;
  if (!fs::exists(dir / "node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "the MCP SDK is not installed: run npm ci in " << dir;
  startSim();
  startService();
  waitServing();
  ChildProcess node({"/usr/bin/env", "node", (dir / "sdk_client.mjs").string(), "http://127.0.0.1:3000/sse"},
                    (logDir_ / "node.out").string(), (logDir_ / "node.err").string());
  auto status = node.waitExit(30s);
  ASSERT_TRUE(status) << "node client did not finish";
  EXPECT_EQ(*status, 0) << node.out() << node.err();
  EXPECT_NE(sim_->out().find(R"(ChangePowerLed","request":{"power_led":true})"), std::string::npos) << sim_->out();
}

}  // namespace
}  // namespace orvik::e2e
