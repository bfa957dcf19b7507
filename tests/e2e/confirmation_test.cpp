// A person's confirmation on the real service: started with
// ORVIK_MCP_CONFIRM_OPERATIONS, a call of a named operation makes its device
// call only once the person behind the client accepted (the stand-in sees it
// then and only then). The official SDK clients play the person through their
// elicitation handlers: 1.x on 2025-11-25 (the prompt on the call's event
// stream), 2.x on 2026-07-28 (input requests and its own retry rounds).
// Raw requests show what the clients cannot: answers from the wrong session,
// twice, or replayed states. Each test runs in private namespaces made by
// tests/support/private-ns.sh --net (as ctest runs it); run any other way, it
// skips with the reason.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
#include <optional>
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

constexpr const char* kNotPerformed = "operation failed 操作失败:power-off was not performed 未执行: ";
constexpr const char* kUnconfirmable =
    "this operation needs a person's confirmation, which this client cannot ask for "
    "此操作需要用户确认,而此客户端无法请求确认";
constexpr const char* kMeta =
    R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":)";

class ConfirmationTest : public ServiceFixture {
 protected:
  // The service asking for power-off and reboot, waiting `timeout` seconds.
  void start(const std::string& timeout = "3", std::vector<std::string> more = {}) {
    startSim();
    std::vector<std::string> env{"ORVIK_MCP_CONFIRM_OPERATIONS=power-off,reboot",
                                 "ORVIK_MCP_CONFIRM_TIMEOUT=" + timeout};
    env.insert(env.end(), more.begin(), more.end());
    env_ = env;
    startService(env);
    waitServing();
  }

  // Stops the service as systemd does (SIGTERM), then starts it again as before.
  void restartService() {
    service_->kill(SIGTERM);
    ASSERT_EQ(service_->waitExit(10s), 0) << service_->err();
    startService(env_);
    waitServing();
  }

  std::vector<std::string> env_;

  std::size_t shutdowns() const { return simSaw("BoxService/Shutdown"); }

  static std::vector<boost::json::object> audits() {
    std::vector<boost::json::object> records;
    std::istringstream log(readFile("/qivapp/var/logs/mcp-app.log"));
    for (std::string line; std::getline(log, line);) {
      auto record = boost::json::parse(line).as_object();
      if (record["message"] == "tool call") records.push_back(std::move(record));
    }
    return records;
  }
  // The audit records once there are `n`.
  static std::vector<boost::json::object> auditsOnce(std::size_t n) {
    std::vector<boost::json::object> records;
    waitFor(
        [&] {
          records = audits();
          return records.size() >= n;
        },
        5s);
    return records;
  }

  // Runs confirm_client.mjs with `args`; what it printed.
  boost::json::object runClient(const std::vector<std::string>& args, const std::string& tag) {
    std::vector<std::string> argv{"/usr/bin/env", "node", (kE2eDir / "confirm_client.mjs").string(),
                                  "http://127.0.0.1:3000/mcp"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess node(argv, (logDir_ / (tag + ".out")).string(), (logDir_ / (tag + ".err")).string());
    const auto status = node.waitExit(45s);
    EXPECT_EQ(status.value_or(-1), 0) << node.out() << node.err();
    if (status.value_or(-1) != 0) return {};
    return boost::json::parse(node.out()).as_object();
  }

  static void skipWithout(const char* package) {
    if (!fs::exists(kE2eDir / "node_modules" / package))
      GTEST_SKIP() << package << " is not installed: run npm ci in " << kE2eDir;
  }

  // One POST to /mcp with `headers`; the reply with its body.
  static mcp::testing::RawResponse post(const std::string& body, const std::string& headers) {
    HttpTestClient c(kPort);
    c.send(mcpPost(body, headers));
    return c.readResponse();
  }
  static std::string mcpPost(const std::string& body, const std::string& headers) {
    return "POST /mcp HTTP/1.1\r\nHost: localhost:3000\r\nAccept: application/json, text/event-stream\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // A session under 2025-11-25 whose client declared `capabilities`.
  static std::string initialize(const std::string& capabilities) {
    const auto reply = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
                            R"("capabilities":)" +
                                capabilities + R"(,"clientInfo":{"name":"raw","version":"1"}}})",
                            "");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.header("Mcp-Session-Id").value_or("");
  }
  static std::string sessionHeaders(const std::string& session) {
    return "Mcp-Session-Id: " + session + "\r\nMCP-Protocol-Version: 2025-11-25\r\n";
  }
  static std::string answerBody(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":")" + id + R"(","result":)" + result + "}";
  }

  // A stateless tools/call of `operation` with `extra` params members; the body.
  static mcp::testing::RawResponse statelessCall(const std::string& operation, const std::string& extra,
                                                 const std::string& capabilities = R"({"elicitation":{"form":{}}})") {
    const std::string body =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":")" +
        operation + R"("})" + extra + "," + kMeta + capabilities + "}}}";
    return post(body, "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: tools/call\r\nMcp-Name: orvik_power\r\n");
  }
};

// SDK 1.x on 2025-11-25: only an accepted prompt with the box ticked makes
// the device call; every other answer, none in time, and a client that
// declared no elicitation, make none and get an isError result saying why.
TEST_F(ConfirmationTest, OfficialSdk1AsksThePersonOnTheCallsEventStream) {
  skipWithout("@modelcontextprotocol/sdk");
  start("2");
  const struct {
    const char* answer;
    std::size_t deviceCalls;  // Shutdown calls the stand-in sees
    const char* reason;       // of the refusal; null: performed
    const char* audited;
    bool prompted;
  } cases[] = {
      {"accept", 1, nullptr, "confirmed", true},
      {"false", 0, "the person declined it 用户拒绝了此操作", "declined", true},
      {"decline", 0, "the person declined it 用户拒绝了此操作", "declined", true},
      {"cancel", 0, "the confirmation was cancelled before a choice was made 确认在作出选择前被取消", "cancelled",
       true},
      {"never", 0, "no confirmation arrived in time 未在时限内收到确认", "timed out", true},
      {"none", 0, kUnconfirmable, "unconfirmable", false},
  };
  std::size_t records = audits().size();
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto before = shutdowns();
    const auto started = std::chrono::steady_clock::now();
    const auto seen =
        runClient({"--sdk", "1", "--answer", c.answer, "--call", "power-off", "--call", "query-led-status"},
                  "sdk1-" + std::to_string(++run));
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("revision"), "2025-11-25");
    const auto& prompts = seen.at("prompts").as_array();
    if (c.prompted) {
      ASSERT_EQ(prompts.size(), 1u) << boost::json::serialize(seen);
      const auto& prompt = prompts[0].as_object();
      EXPECT_EQ(prompt.at("mode"), "form");
      EXPECT_NE(std::string(prompt.at("message").as_string()).find("(power-off)"), std::string::npos);
      EXPECT_EQ(boost::json::serialize(prompt.at("requestedSchema").at("required")), R"(["confirm"])");
      EXPECT_EQ(prompt.at("requestedSchema").at("properties").at("confirm").at("type"), "boolean");
    } else {
      EXPECT_TRUE(prompts.empty());
    }
    const auto& calls = seen.at("calls").as_array();
    ASSERT_EQ(calls.size(), 2u);
    const auto& result = calls[0].at("result").as_object();
    if (c.reason == nullptr) {
      EXPECT_EQ(result.at("content").at(0).at("text"), "operation success 操作成功");
      EXPECT_FALSE(result.contains("isError"));
    } else {
      EXPECT_EQ(result.at("isError"), true);
      EXPECT_EQ(result.at("content").at(0).at("text").as_string(), std::string(kNotPerformed) + c.reason);
    }
    // An operation not named by the setting is never asked about.
    EXPECT_EQ(calls[1].at("result").at("content").at(0).at("text"), "led staus:on");
    if (std::string_view(c.answer) == "never") {
      EXPECT_GE(took, 2s);
    }
    EXPECT_EQ(shutdowns(), before + c.deviceCalls) << sim_->out();
    records += 2;
    const auto audited = auditsOnce(records);
    ASSERT_EQ(audited.size(), records);
    const auto& record = audited[records - 2];
    EXPECT_EQ(record.at("operation"), "power-off");
    EXPECT_EQ(record.at("confirmation"), c.audited);
    EXPECT_EQ(record.at("outcome"), c.reason == nullptr ? "success" : "refused");
    EXPECT_FALSE(audited[records - 1].contains("confirmation"));
  }
  EXPECT_TRUE(service_->running()) << service_->err();
}

// SDK 1.x with a progress token: notifications while the person has not
// answered, the client resetting its timeout on each.
TEST_F(ConfirmationTest, ProgressNotificationsWhileThePromptWaits) {
  skipWithout("@modelcontextprotocol/sdk");
  start("12");
  // Progress every 10 s: one before the bound ends the wait.
  const auto seen = runClient({"--sdk", "1", "--answer", "never", "--progress", "--call", "reboot"}, "sdk1-progress");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.at("calls").at(0).at("result").at("isError"), true);
  EXPECT_GE(seen.at("progress").as_int64(), 1);
  EXPECT_EQ(shutdowns(), 0u) << sim_->out();
}

// SDK 2.x on 2026-07-28: the call comes back as input_required, the SDK asks
// through its handler and calls again with the answer and the state; only an
// accepted one is performed. A client without the capability gets the
// revision's missing-capability error.
TEST_F(ConfirmationTest, OfficialSdk2AsksThroughItsRetryRounds) {
  skipWithout("@modelcontextprotocol/client");
  start();
  const std::size_t audited = audits().size();
  const struct {
    const char* answer;
    std::size_t deviceCalls;
    const char* reason;  // null: performed
    const char* audited;
  } cases[] = {
      {"accept", 1, nullptr, "confirmed"},
      {"decline", 0, "the person declined it 用户拒绝了此操作", "declined"},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto before = shutdowns();
    const auto seen = runClient({"--sdk", "2", "--negotiation", "pin", "--answer", c.answer, "--call", "power-off"},
                                "sdk2-" + std::to_string(++run));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("revision"), "2026-07-28");
    ASSERT_EQ(seen.at("prompts").as_array().size(), 1u) << boost::json::serialize(seen);
    EXPECT_EQ(seen.at("prompts").at(0).at("mode"), "form");
    const auto& call = seen.at("calls").at(0).as_object();
    ASSERT_TRUE(call.contains("result")) << boost::json::serialize(call);
    const auto& result = call.at("result").as_object();
    if (c.reason == nullptr) {
      EXPECT_EQ(result.at("content").at(0).at("text"), "operation success 操作成功");
    } else {
      EXPECT_EQ(result.at("isError"), true);
      EXPECT_EQ(result.at("content").at(0).at("text").as_string(), std::string(kNotPerformed) + c.reason);
    }
    EXPECT_EQ(shutdowns(), before + c.deviceCalls) << sim_->out();
  }
  // Without the capability: -32021 naming what is needed; nothing runs.
  const auto seen =
      runClient({"--sdk", "2", "--negotiation", "pin", "--answer", "none", "--call", "power-off"}, "sdk2-none");
  ASSERT_FALSE(seen.empty());
  const auto& call = seen.at("calls").at(0).as_object();
  ASSERT_TRUE(call.contains("error")) << boost::json::serialize(call);
  EXPECT_NE(std::string(call.at("error").at("message").as_string()).find("Missing required client capability"),
            std::string::npos)
      << boost::json::serialize(call);
  EXPECT_EQ(shutdowns(), 1u) << sim_->out();
  // First legs are audited as awaiting input, second legs with their outcome.
  const auto all = auditsOnce(audited + 5);
  ASSERT_EQ(all.size(), audited + 5);
  const std::vector<boost::json::object> records(all.begin() + static_cast<std::ptrdiff_t>(audited), all.end());
  const char* expected[][2] = {{"input required", "awaiting input"},
                               {"confirmed", "success"},
                               {"input required", "awaiting input"},
                               {"declined", "refused"},
                               {"unconfirmable", "refused"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i].at("confirmation"), expected[i][0]) << i;
    EXPECT_EQ(records[i].at("outcome"), expected[i][1]) << i;
  }
}

// SDK 2.x negotiating a session (2025-11-25) is asked as 1.x is, on the
// call's event stream.
TEST_F(ConfirmationTest, OfficialSdk2UnderASessionIsAskedOnTheCallsEventStream) {
  skipWithout("@modelcontextprotocol/client");
  start();
  const struct {
    const char* answer;
    std::size_t deviceCalls;
  } cases[] = {{"accept", 1}, {"cancel", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto before = shutdowns();
    const auto seen = runClient({"--sdk", "2", "--negotiation", "legacy", "--answer", c.answer, "--call", "reboot"},
                                std::string("sdk2-legacy-") + c.answer);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("revision"), "2025-11-25");
    EXPECT_EQ(seen.at("prompts").as_array().size(), 1u) << boost::json::serialize(seen);
    ASSERT_TRUE(seen.at("calls").at(0).as_object().contains("result")) << boost::json::serialize(seen);
    EXPECT_EQ(shutdowns(), before + c.deviceCalls) << sim_->out();
  }
}

// The Vercel AI SDK's MCP client speaks 2026-07-28 first and runs the retry
// rounds through its elicitation handler.
TEST_F(ConfirmationTest, AiSdkClientAsksThroughItsRetryRounds) {
  skipWithout("@ai-sdk/mcp");
  start();
  const struct {
    const char* answer;
    std::size_t deviceCalls;
    bool performed;
  } cases[] = {{"accept", 1, true}, {"decline", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    const auto before = shutdowns();
    const auto seen =
        runClient({"--sdk", "ai", "--answer", c.answer, "--call", "power-off"}, std::string("ai-") + c.answer);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.at("revision"), "2026-07-28") << boost::json::serialize(seen);
    ASSERT_EQ(seen.at("prompts").as_array().size(), 1u) << boost::json::serialize(seen);
    const auto& call = seen.at("calls").at(0).as_object();
    ASSERT_TRUE(call.contains("result")) << boost::json::serialize(call);
    const auto* isError = call.at("result").as_object().if_contains("isError");
    EXPECT_EQ(isError != nullptr && *isError == true, !c.performed) << boost::json::serialize(call);
    EXPECT_EQ(shutdowns(), before + c.deviceCalls) << sim_->out();
  }
}

// By hand under 2026-07-28: a state is taken once, for the call it was sealed
// for, unaltered; every other retry is refused and nothing runs.
TEST_F(ConfirmationTest, AStatelessStateIsTakenOnceForItsOwnCall) {
  start();
  const auto first = statelessCall("power-off", "");
  ASSERT_EQ(first.status, 200) << first.body;
  const auto asked = boost::json::parse(first.body).as_object();
  const auto& result = asked.at("result").as_object();
  EXPECT_EQ(result.at("resultType"), "input_required");
  EXPECT_EQ(result.at("inputRequests").at("confirm").at("method"), "elicitation/create");
  const std::string state(result.at("requestState").as_string());
  const std::string accepted = R"(,"inputResponses":{"confirm":{"action":"accept","content":{"confirm":true}}})";
  const auto retry = [&](const std::string& operation, const std::string& withState) {
    return statelessCall(operation, accepted + R"(,"requestState":")" + withState + "\"");
  };
  std::string altered = state;
  altered[altered.size() / 2] = altered[altered.size() / 2] == '0' ? '1' : '0';
  // Sealed for power-off: refused for reboot.
  auto other = retry("reboot", state);
  EXPECT_NE(other.body.find("was already used, altered, expired or made for another call"), std::string::npos)
      << other.body;
  auto forged = retry("power-off", altered);
  EXPECT_NE(forged.body.find("was already used, altered, expired or made for another call"), std::string::npos)
      << forged.body;
  EXPECT_EQ(shutdowns(), 0u);
  auto done = retry("power-off", state);
  EXPECT_EQ(
      done.body,
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":"operation success 操作成功"}]}})");
  auto replayed = retry("power-off", state);
  EXPECT_NE(replayed.body.find(R"("isError":true)"), std::string::npos) << replayed.body;
  EXPECT_NE(replayed.body.find("was already used"), std::string::npos) << replayed.body;
  EXPECT_EQ(shutdowns(), 1u) << sim_->out();
  // Without the capability: 400 with the revision's error.
  const auto unable = statelessCall("power-off", "", "{}");
  EXPECT_EQ(unable.status, 400);
  EXPECT_EQ(boost::json::parse(unable.body).at("error").at("code"), -32021) << unable.body;
  EXPECT_EQ(boost::json::serialize(boost::json::parse(unable.body).at("error").at("data")),
            R"({"requiredCapabilities":{"elicitation":{"form":{}}}})");
  EXPECT_EQ(shutdowns(), 1u);
}

// By hand under 2025-11-25: the prompt on the call's event stream, answered
// only by its own session, once; the result ends the stream.
TEST_F(ConfirmationTest, APromptIsAnsweredOnceAndOnlyByItsSession) {
  start("10");
  const std::string session = initialize(R"({"elicitation":{}})");
  const std::string stranger = initialize(R"({"elicitation":{}})");
  ASSERT_FALSE(session.empty());
  HttpTestClient call(kPort);
  call.send(mcpPost(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})",
      sessionHeaders(session)));
  const auto head = call.readHeadOnly();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type").value_or(""), "text/event-stream");
  EXPECT_EQ(head.header("Transfer-Encoding").value_or(""), "chunked");
  const std::string event = call.readChunk();
  ASSERT_TRUE(event.starts_with("event: message\ndata: ")) << event;
  const auto request = boost::json::parse(event.substr(21)).as_object();
  EXPECT_EQ(request.at("method"), "elicitation/create");
  const std::string id(request.at("id").as_string());

  const std::string accept = answerBody(id, R"({"action":"accept","content":{"confirm":true}})");
  // Another session's client, and an id never issued: refused, nothing runs.
  auto wrong = post(accept, sessionHeaders(stranger));
  EXPECT_EQ(wrong.status, 400) << wrong.body;
  EXPECT_NE(wrong.body.find("answers no request pending in this session"), std::string::npos) << wrong.body;
  auto unknown =
      post(answerBody("confirm-00000000000000000000000000000000", R"({"action":"accept"})"), sessionHeaders(session));
  EXPECT_EQ(unknown.status, 400) << unknown.body;
  EXPECT_EQ(shutdowns(), 0u);

  auto right = post(accept, sessionHeaders(session));
  EXPECT_EQ(right.status, 202) << right.body;
  const std::string last = call.readChunk();
  EXPECT_EQ(last,
            "event: message\ndata: "
            R"({"jsonrpc":"2.0","id":7,"result":{"content":[{"type":"text","text":"operation success 操作成功"}]}})"
            "\n\n");
  EXPECT_EQ(call.readChunk(), "");  // the last chunk
  auto again = post(accept, sessionHeaders(session));
  EXPECT_EQ(again.status, 400) << again.body;
  EXPECT_EQ(shutdowns(), 1u) << sim_->out();
}

// A restart loses what was pending: the call that waited fails, a late answer
// names nothing pending (its session outlives the restart), and a state from
// before is void; nothing runs.
TEST_F(ConfirmationTest, ARestartLosesEveryPendingConfirmation) {
  const fs::path stateDir = "/qivapp/var/lib/orvik-mcp";
  fs::remove_all(stateDir);
  fs::create_directories(stateDir);
  fs::permissions(stateDir, fs::perms::owner_all);
  start("20", {"STATE_DIRECTORY=" + stateDir.string()});
  const auto first = statelessCall("power-off", "");
  const std::string state(boost::json::parse(first.body).at("result").at("requestState").as_string());

  const std::string session = initialize(R"({"elicitation":{}})");
  HttpTestClient call(kPort);
  call.send(mcpPost(
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"power-off"}}})",
      sessionHeaders(session)));
  ASSERT_EQ(call.readHeadOnly().status, 200);
  const std::string event = call.readChunk();
  const std::string id(boost::json::parse(event.substr(21)).at("id").as_string());

  restartService();
  // The stop ended the wait: the call was answered, not performed.
  const std::string last = call.readChunk();
  EXPECT_NE(last.find(std::string(kNotPerformed) + "the confirmation was cancelled"), std::string::npos) << last;

  const auto late = post(answerBody(id, R"({"action":"accept","content":{"confirm":true}})"), sessionHeaders(session));
  EXPECT_EQ(late.status, 400) << late.body;
  const auto retried = statelessCall(
      "power-off", R"(,"inputResponses":{"confirm":{"action":"accept","content":{"confirm":true}}},"requestState":")" +
                       state + "\"");
  EXPECT_NE(retried.body.find("was already used, altered, expired or made for another call"), std::string::npos)
      << retried.body;
  EXPECT_EQ(shutdowns(), 0u) << sim_->out();
}

// Clients that cannot ask: the SSE form, a session of 2025-03-26, and one
// whose client declared no elicitation, are refused without a device call;
// with ORVIK_MCP_CONFIRM_UNASKABLE=allow they are let through.
class UnaskableTest : public ConfirmationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnaskableTest, ClientsThatCannotAskAreRefusedUnlessAllowed) {
  const bool allow = GetParam();
  {
    start("3", allow ? std::vector<std::string>{"ORVIK_MCP_CONFIRM_UNASKABLE=allow"} : std::vector<std::string>{});
    const std::size_t audited = audits().size();
    const std::string call =
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"power-off"}}})";
    const std::string expected = allow ? "operation success 操作成功" : std::string(kNotPerformed) + kUnconfirmable;

    HttpTestClient stream(kPort);
    stream.send("GET /sse HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
    ASSERT_EQ(stream.readHeadOnly().status, 200);
    const std::string endpoint = stream.readChunk();
    const std::string sseSession = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
    HttpTestClient c(kPort);
    c.send(postRequest(sseSession, call));
    EXPECT_NE(c.readResponse().body.find(expected), std::string::npos);

    const std::string silent = initialize("{}");
    auto reply = post(call, sessionHeaders(silent));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("Content-Type").value_or(""), "application/json");
    EXPECT_NE(reply.body.find(expected), std::string::npos) << reply.body;

    const auto old = post(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                          R"("capabilities":{"elicitation":{}},"clientInfo":{"name":"raw","version":"1"}}})",
                          "");
    reply = post(call, "Mcp-Session-Id: " + old.header("Mcp-Session-Id").value_or("") + "\r\n");
    EXPECT_NE(reply.body.find(expected), std::string::npos) << reply.body;

    EXPECT_EQ(shutdowns(), allow ? 3u : 0u) << sim_->out();
    const auto records = auditsOnce(audited + 3);
    ASSERT_EQ(records.size(), audited + 3);
    for (std::size_t i = audited; i < records.size(); ++i) {
      const auto& record = records[i];
      EXPECT_EQ(record.at("confirmation"), allow ? "not asked (allowed)" : "unconfirmable");
      EXPECT_EQ(record.at("outcome"), allow ? "success" : "refused");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RefusedOrAllowed, UnaskableTest, ::testing::Bool());

TEST_F(ConfirmationTest, AnOperationThePolicyDoesNotAllowStopsStartUpWithStatus2) {
  startSim();
  startService(
      {"ORVIK_MCP_ALLOWED_OPERATIONS=query-led-status,reboot", "ORVIK_MCP_CONFIRM_OPERATIONS=reboot,power-off"});
  const auto status = service_->waitExit(20s);
  EXPECT_EQ(status.value_or(-1), 2);
  EXPECT_NE(service_->err().find("ORVIK_MCP_CONFIRM_OPERATIONS: \"power-off\" is not among the operations"),
            std::string::npos)
      << service_->err();
  EXPECT_FALSE(portOpen());
}

}  // namespace
}  // namespace orvik::e2e
