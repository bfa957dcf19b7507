// The operation policy on the real service: started with
// ORVIK_MCP_ALLOWED_OPERATIONS, it lists only the allowed operations on both
// endpoints, refuses the others without a device call (the stand-in sees
// none) and audits the refusal; the official SDK clients take the tool's
// documents and its refusals. Each test runs in private namespaces made by
// tests/support/private-ns.sh --net (as ctest runs it); run any other way, it
// skips with the reason.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <filesystem>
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

// Each refusal text starts with this phrase; a colon and the reason follow it directly, with no
// space between.
constexpr const char* kFailureText = "operation failed 操作失败";
constexpr const char* kRefusedReboot =
    "operation failed 操作失败:reboot is not permitted on this appliance (permitted: query-led-status)";

// The tool's document in its original form (2024-11-05, the SSE form's),
// and as 2025-06-18 and later write it, with the enum `enumJson`.
std::string originalDocument(const std::string& enumJson) {
  // The tests compare whole replies as strings, so the order of the keys here matters as much as
  // their values. `enumJson` is pasted in as it stands and must already be a JSON array, such as
  // ["query-led-status"] with its brackets and quotes.
  return R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)"
         R"("description":"orvik power operation Orvik电源相关操作",)"
         R"("inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作",)"
         R"("enum":)" +
         enumJson + R"(,"type":"string"}},"required":["operation"]},"name":"orvik_power"})";
}

class OperationPolicyTest : public ServiceFixture {
 protected:
  // `allowed` becomes the variable's value unchanged, spaces included. This suits only lists the
  // service accepts, because it waits for the service to serve; the test of a rejected list calls
  // startService itself.
  void start(const std::string& allowed) {
    startSim();
    startService({"ORVIK_MCP_ALLOWED_OPERATIONS=" + allowed});
    waitServing();
  }

  // The Box calls the stand-in has received so far, by method name.
  std::size_t deviceCalls(const std::string& method = "") const { return simSaw("BoxService/" + method); }

  // The audit records written so far.
  static std::vector<boost::json::object> audits() {
    // Reads the whole log anew on each call, so a caller can poll it. Each line must be a JSON
    // object, as parse throws on text that is not JSON. A line without "message" gets a null there
    // from operator[], which does not match, and is passed over.
    std::vector<boost::json::object> records;
    std::istringstream log(readFile("/qivapp/var/logs/mcp-app.log"));
    for (std::string line; std::getline(log, line);) {
      auto record = boost::json::parse(line).as_object();
      if (record["message"] == "tool call") records.push_back(std::move(record));
    }
    return records;
  }

  // One stateless 2026-07-28 request to /mcp; the response body.
  static std::string postStateless(const std::string& method, const std::string& params) {
    // No initialize request comes first: the protocol version and the client's capabilities travel
    // in the params of each request.
    const std::string meta =
        R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28","io.modelcontextprotocol/clientCapabilities":{}})";
    // `params` holds the members without their braces. When it is empty the comma is left out,
    // giving "params":{"_meta":...}; otherwise the comma separates the last member from _meta. The
    // final two braces close params and the request.
    const std::string body = R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":{)" + params +
                             (params.empty() ? "" : ",") + meta + "}}";
    // The headers repeat the version, the method and, for a call, the tool name from the body, so
    // a change to one has to be made in both places.
    std::string headers = "MCP-Protocol-Version: 2026-07-28\r\nMcp-Method: " + method + "\r\n";
    if (method == "tools/call") headers += "Mcp-Name: orvik_power\r\n";
    HttpTestClient c(kPort);
    c.send("POST /mcp HTTP/1.1\r\nHost: localhost:3000\r\nAccept: application/json, text/event-stream\r\n" + headers +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // A refused operation is expected to come back with 200 as well: the refusal is in the
    // result's isError, not in the HTTP status.
    auto reply = c.readResponse();
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.body;
  }
};

// The three tool calls below are made one after another, and the audit records are later checked
// by position, so reordering the calls means reordering `expected`.
TEST_F(OperationPolicyTest, ListsOnlyTheAllowedOperationsAndRefusesTheOthersWithoutADeviceCall) {
  start("query-led-status");

  // The SSE form: the 2024-11-05 documents, but for the enum.
  HttpTestClient stream(kPort);
  stream.send("GET /sse HTTP/1.1\r\nHost: localhost:3000\r\n\r\n");
  ASSERT_EQ(stream.readHeadOnly().status, 200);
  const std::string endpoint = stream.readChunk();
  // "sessionId=" is 10 characters long, so the id is the 36 characters after it. `stream` stays
  // open to the end of the test, since the posts name its session.
  const std::string session = endpoint.substr(endpoint.find("sessionId=") + 10, 36);
  // The 202 reply carries the response too, with a line feed after it.
  const auto post = [&](const std::string& body) {
    // Each post uses a connection of its own; the session id alone ties it to the stream.
    HttpTestClient c(kPort);
    c.send(postRequest(session, body));
    auto reply = c.readResponse();
    EXPECT_EQ(reply.status, 202) << reply.body;
    return reply.body;
  };
  EXPECT_EQ(post(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
            R"({"jsonrpc":"2.0","id":2,"result":{"tools":[)" + originalDocument(R"(["query-led-status"])") + "]}}\n");
  EXPECT_EQ(
      post(
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"orvik_power","arguments":{"operation":"reboot"}}})"),
      R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":")" + std::string(kRefusedReboot) +
          R"("}],"isError":true}})" + "\n");

  // /mcp under 2026-07-28: the hints of a read-only tool and its title.
  EXPECT_EQ(
      postStateless("tools/list", ""),
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","tools":[{"annotations":{"title":"Orvik power control",)"
      R"("readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false},)"
      R"("description":"orvik power operation Orvik电源相关操作",)"
      R"("inputSchema":{"type":"object","properties":{"operation":{"description":"operation to execute on device要在设备上执行的操作",)"
      R"("enum":["query-led-status"],"type":"string"}},"required":["operation"]},"name":"orvik_power",)"
      R"("title":"Orvik power control"}],"ttlMs":600000,"cacheScope":"public"}})");
  // Sent in capitals, refused under the listed spelling: the name is matched without regard to
  // case. The expected text needs the x delimiter because it contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  EXPECT_EQ(postStateless("tools/call", R"("name":"orvik_power","arguments":{"operation":"POWER-OFF"})"),
            R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":")" +
                std::string(kFailureText) +
                R"x(:power-off is not permitted on this appliance (permitted: query-led-status)"}],"isError":true}})x");
  EXPECT_EQ(
      postStateless("tools/call", R"("name":"orvik_power","arguments":{"operation":"query-led-status"})"),
      R"({"jsonrpc":"2.0","id":1,"result":{"resultType":"complete","content":[{"type":"text","text":"led staus:on"}]}})");

  std::vector<boost::json::object> records;
  // A record may reach the log later than the reply reaches the client, hence the polling. The
  // result of the wait is not needed: the size check after it fails on too few records and on too
  // many, and keeps the loop within the bounds of `expected`.
  waitFor(
      [&] {
        records = audits();
        return records.size() >= 3;
      },
      5s);
  ASSERT_EQ(records.size(), 3u);
  // The operation refused is named as the schema lists it, the client's
  // spelling beside it when it differs.
  const struct {
    const char* operation;
    const char* requested;  // null: none
    const char* transport;
    const char* outcome;
  } expected[] = {{"reboot", nullptr, "sse", "refused"},
                  {"power-off", "POWER-OFF", "streamable-http", "refused"},
                  {"query-led-status", nullptr, "streamable-http", "success"}};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(records[i]["operation"], expected[i].operation);
    // A missing "requested" is read as null so that both cases fit one comparison: "reboot" was
    // sent as listed and expects null, while "POWER-OFF" expects the client's own spelling.
    EXPECT_EQ(records[i].if_contains("requested") ? records[i].at("requested") : nullptr,
              expected[i].requested ? boost::json::value(expected[i].requested) : nullptr);
    EXPECT_EQ(records[i]["transport"], expected[i].transport);
    EXPECT_EQ(records[i]["outcome"], expected[i].outcome);
  }
  EXPECT_EQ(deviceCalls("Shutdown"), 0u) << sim_->out();
  // The total over the Box methods leaves room for the permitted query alone, so a refused
  // operation that reached the device by some other method would show here too.
  EXPECT_EQ(deviceCalls(), 1u) << sim_->out();
  EXPECT_TRUE(service_->running()) << service_->err();
}

// The official SDK clients read the documents and get a refusal as a result
// (isError), not as a thrown error, at the revision each negotiates.
TEST_F(OperationPolicyTest, OfficialSdkClientsListTheAllowedOperationsAndGetRefusalsAsResults) {
  // `package` is only used to check the installation, `args` choose the SDK and how it negotiates,
  // and `revision` is what the script must report back.
  const struct {
    const char* name;
    const char* package;
    std::vector<std::string> args;
    const char* revision;
  } clients[] = {
      {"official SDK 1.x", "@modelcontextprotocol/sdk", {"--sdk", "1"}, "2025-11-25"},
      {"official SDK 2.x, initialize",
       "@modelcontextprotocol/client",
       {"--sdk", "2", "--negotiation", "legacy"},
       "2025-11-25"},
      {"official SDK 2.x, 2026-07-28",
       "@modelcontextprotocol/client",
       {"--sdk", "2", "--negotiation", "pin"},
       "2026-07-28"},
  };
  // Checked for all clients before anything is started; one missing package skips the whole test,
  // not just that client.
  for (const auto& client : clients) {
    if (!fs::exists(kE2eDir / "node_modules" / client.package))
      GTEST_SKIP() << client.package << " is not installed: run npm ci in " << kE2eDir;
  }
  // The spaces after the commas are deliberate input: the enum expected below has the same names
  // without them.
  start("query-led-status, led-off, led-on");
  int runs = 0;
  for (const auto& client : clients) {
    SCOPED_TRACE(client.name);
    // Numbers the output files, so that each run keeps its own (policy1.out, policy2.out and so
    // on).
    const auto tag = std::to_string(++runs);
    std::vector<std::string> argv{"/usr/bin/env", "node", (kE2eDir / "policy_client.mjs").string(),
                                  "http://127.0.0.1:3000/mcp"};
    argv.insert(argv.end(), client.args.begin(), client.args.end());
    // The order counts: the script's results are read below as calls[0] refused, calls[1] led-on
    // and calls[2] the query.
    for (const char* op : {"reboot", "led-on", "query-led-status"}) {
      argv.push_back("--call");
      argv.push_back(op);
    }
    ChildProcess node(argv, (logDir_ / ("policy" + tag + ".out")).string(),
                      (logDir_ / ("policy" + tag + ".err")).string());
    const auto status = node.waitExit(30s);
    // A run without an exit status counts as -1 and fails like any non-zero status, with the
    // script's output in the message.
    ASSERT_EQ(status.value_or(-1), 0) << node.out() << node.err();
    const auto seen = boost::json::parse(node.out()).as_object();
    EXPECT_EQ(seen.at("revision"), client.revision);
    const auto& tools = seen.at("tools").as_array();
    ASSERT_EQ(tools.size(), 1u) << node.out();
    const auto& tool = tools[0].as_object();
    // Compared in serialized form, which checks the order of the names as well as the names.
    EXPECT_EQ(boost::json::serialize(tool.at("inputSchema").at("properties").at("operation").at("enum")),
              R"(["query-led-status","led-off","led-on"])");
    EXPECT_EQ(tool.at("title"), "Orvik power control");
    // The hints follow the allowed set: with the LED switches permitted the tool is no longer
    // read-only, as it was with the query alone, but still neither destructive nor without
    // idempotence.
    EXPECT_EQ(
        boost::json::serialize(tool.at("annotations")),
        R"({"title":"Orvik power control","readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})");
    const auto& calls = seen.at("calls").as_array();
    ASSERT_EQ(calls.size(), 3u) << node.out();
    const auto& refused = calls[0].at("result").as_object();
    EXPECT_EQ(refused.at("isError"), true);
    EXPECT_EQ(refused.at("content").at(0).at("text"),
              "operation failed 操作失败:reboot is not permitted on this appliance (permitted: query-led-status, "
              "led-off, led-on)");
    EXPECT_EQ(calls[1].at("result").at("content").at(0).at("text"), "operation success 操作成功");
    EXPECT_EQ(calls[2].at("result").at("content").at(0).at("text"), "led staus:on");
  }
  EXPECT_EQ(deviceCalls("Shutdown"), 0u) << sim_->out();
  EXPECT_EQ(deviceCalls("ChangePowerLed"), 3u) << sim_->out();
  EXPECT_TRUE(service_->running()) << service_->err();
}

TEST_F(OperationPolicyTest, AnUnknownOperationNameStopsStartUpWithStatus2) {
  startSim();
  // The first name is valid and the second is not; one unknown name is enough to reject the whole
  // list.
  startService({"ORVIK_MCP_ALLOWED_OPERATIONS=query-led-status,shutdown"});
  const auto status = service_->waitExit(20s);
  EXPECT_EQ(status.value_or(-1), 2);
  // An exact match, so the message must be all that the service writes to its error output.
  EXPECT_EQ(service_->err(),
            "ORVIK_MCP_ALLOWED_OPERATIONS: unknown operation \"shutdown\"; the operations are power-off, reboot, "
            "query-led-status, led-off, led-on\n");
  EXPECT_FALSE(portOpen());
}

}  // namespace
}  // namespace orvik::e2e
