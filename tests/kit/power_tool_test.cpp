/*
 * Checks the power tool from its arguments to the device request it causes, and from the device's
 * answer back to the reply. Replies carry failure in two places, the error and the result's
 * isError flag, and the tests pin down which of them is set in which situation. The argument table
 * shares one appliance across the suite, while tests that need another LED state, injected
 * failures, delays or a closed manager start their own.
 */
#include "kit/power_tool.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "appliance.hpp"
#include "kit/manager.hpp"
#include "mcp/model/json_writer.hpp"
#include "support/run_awaitable.hpp"
#include "support/timeout_context.hpp"

using namespace std::chrono_literals;

namespace orvik::kit {
namespace {

// The front part of the logged method path. Joined with a case's wantCall it forms one search
// string that covers the method and its request body together.
constexpr const char* kBox = "/cloud.orvik.apis.common.BoxService/";

std::string onlyText(const mcp::ToolReply& reply) {
  if (!reply.result || reply.result->content.size() != 1) return "<not exactly one text item>";
  EXPECT_EQ(reply.result->content[0].type, "text");
  return reply.result->content[0].text;
}

class PowerToolTest : public ::testing::Test {
 protected:
  // The appliance is started once for the suite and held by pointer, so nothing starts during
  // static initialization and the teardown decides when it ends.
  static void SetUpTestSuite() { appliance_ = new Appliance(Appliance::start()); }
  static void TearDownTestSuite() { delete appliance_; }
  static Appliance* appliance_;
};
Appliance* PowerToolTest::appliance_ = nullptr;

TEST_F(PowerToolTest, EachArgumentMakesTheMatchingDeviceCallOrNone) {
  ASSERT_TRUE(appliance_->manager);
  const std::string success = kSuccessText;
  const std::string failed = kFailureText;
  // Rows run in order against one appliance whose LED state carries over: led-off is followed by
  // LED-ON, which is why the two queries after them expect "led staus:on". Moving a row can change
  // what a later one reads.
  const struct {
    // The optional keeps a call with no arguments apart from one whose arguments are an empty
    // object; both must end in the same error.
    std::optional<std::string> arguments;  // the "arguments" object; none: no arguments at all
    std::string text;
    std::string error;     // empty: no error
    std::string wantCall;  // the one call the appliance must see; empty: none
  } cases[] = {
      {R"({"operation":"power-off"})", success, "", R"(Shutdown","request":{"action":"Poweroff"}})"},
      {R"({"operation":"reboot"})", success, "", R"(Shutdown","request":{"action":"Reboot"}})"},
      {R"({"operation":"REBOOT"})", success, "", R"(Shutdown","request":{"action":"Reboot"}})"},
      {R"({"operation":"Reboot"})", success, "", R"(Shutdown","request":{"action":"Reboot"}})"},
      {R"({"operation":"led-off"})", success, "", R"(ChangePowerLed","request":{"power_led":false}})"},
      {R"({"operation":"LED-ON"})", success, "", R"(ChangePowerLed","request":{"power_led":true}})"},
      {R"({"operation":"query-led-status"})", "led staus:on", "", R"(QueryInfo","request":{}})"},
      {R"({"operation":"Query-LED-Status","extra":1})", "led staus:on", "", R"(QueryInfo","request":{}})"},
      // Values that name no operation do nothing and say so.
      {R"({"operation":"shutdown"})", failed, "unsupport operation", ""},
      {R"({"operation":"power_off"})", failed, "unsupport operation", ""},
      {R"({"operation":" reboot"})", failed, "unsupport operation", ""},
      {R"({"operation":""})", failed, "unsupport operation", ""},
      {R"({"operation":"R\u0415BOOT"})", failed, "unsupport operation", ""},  // Cyrillic capital IE
      {R"({"operation":1})", failed, "unsupport operation", ""},
      {R"({"operation":true})", failed, "unsupport operation", ""},
      {R"({"operation":null})", failed, "unsupport operation", ""},
      {R"({"operation":{"name":"reboot"}})", failed, "unsupport operation", ""},
      {R"({"operation":["reboot"]})", failed, "unsupport operation", ""},
      {R"({"Operation":"reboot"})", failed, "unsupport operation", ""},
      {R"({})", failed, "unsupport operation", ""},
      {std::nullopt, failed, "unsupport operation", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.value_or("<no arguments>"));
    const auto before = appliance_->sim->calls().size();
    auto reply = appliance_->call(c.arguments);
    EXPECT_EQ(onlyText(reply), c.text);
    EXPECT_EQ(reply.error.message(), c.error);
    EXPECT_EQ(static_cast<bool>(reply.error), !c.error.empty());
    ASSERT_TRUE(reply.result);
    // This holds for the unsupported operations too: their failure travels in reply.error alone,
    // whereas a device failure, tested further down, also sets isError.
    EXPECT_FALSE(reply.result->isError);

    const auto calls = appliance_->sim->calls();
    if (c.wantCall.empty()) {
      // GoogleTest evaluates the streamed calls.back() only when the check fails, to show the call
      // that should not have been made.
      EXPECT_EQ(calls.size(), before) << calls.back();
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1);
    EXPECT_NE(calls.back().find(std::string(kBox) + c.wantCall), std::string::npos) << calls.back();
  }
}

// The second query has to follow the switch made in between, so the state must come from the
// device each time and not from an earlier answer.
TEST(PowerTool, ReportsTheLedOffState) {
  auto a = Appliance::start({"--power-led", "off"});
  ASSERT_TRUE(a.manager);
  EXPECT_EQ(onlyText(a.call(R"({"operation":"query-led-status"})")), "led staus:off");
  EXPECT_EQ(onlyText(a.call(R"({"operation":"led-on"})")), kSuccessText);
  EXPECT_EQ(onlyText(a.call(R"({"operation":"query-led-status"})")), "led staus:on");
}

TEST(PowerTool, DeviceFailureGivesTheFailureTextAndTheErrorUnchanged) {
  // The simulator takes a status by name or by number: 13 is gRPC's Internal, so
  // "QueryInfo=13:broken" must surface as "code = Internal desc = broken".
  auto a = Appliance::start({"--fail", "ChangePowerLed=Unavailable:box asleep", "--fail", "QueryInfo=13:broken"});
  ASSERT_TRUE(a.manager);
  const struct {
    std::string operation, error;
  } cases[] = {
      {"led-off", "rpc error: code = Unavailable desc = box asleep"},
      {"query-led-status", "rpc error: code = Internal desc = broken"},
  };
  for (const auto& c : cases) {
    auto reply = a.call(R"({"operation":")" + c.operation + R"("})");
    EXPECT_EQ(reply.error.message(), c.error);
    // A device failure appends its error after a colon, unlike an unsupported operation, which
    // gets kFailureText alone.
    EXPECT_EQ(onlyText(reply), std::string(kFailureText) + ":" + c.error);
    ASSERT_TRUE(reply.result);
    EXPECT_TRUE(reply.result->isError);
  }
}

TEST(PowerTool, CallsEndWhenTheRequestContextEnds) {
  // The appliance holds Shutdown for 5000 ms while the request context lasts 200 ms, so the
  // context ends first and the reply must come from the cancellation, not from the device.
  auto a = Appliance::start({"--delay", "Shutdown=5000"});
  ASSERT_TRUE(a.manager);
  mcp::ToolCall call;
  call.arguments = boost::json::parse(R"({"operation":"reboot"})").as_object();
  testsupport::TimeoutContext ctx(200ms);
  auto reply = orvik::testing::runAwaitable(a.manager->powerKitHandler(ctx.ctx(), call));
  EXPECT_TRUE(ctx.expired());
  EXPECT_EQ(reply.error.code(), 1) << reply.error.message();  // Canceled
}

TEST(PowerTool, WithoutAGatewayEveryCallSaysWhy) {
  auto manager =
      Manager::withoutGateway(Error("open /qivapp/run/certs/app.crt: no such file or directory"), zlog::Logger());
  mcp::ToolCall call;
  call.arguments = boost::json::parse(R"({"operation":"reboot"})").as_object();
  auto reply = orvik::testing::runAwaitable(manager->powerKitHandler(Context::background(), call));
  EXPECT_EQ(reply.error.message(), "device API unavailable: open /qivapp/run/certs/app.crt: no such file or directory");
  // CleanUp reports an error that tests false on success, and it must succeed even though there
  // was no connection to close.
  EXPECT_FALSE(manager->CleanUp());
}

// The manager outlives its connection: after CleanUp a call still completes, with gRPC's Canceled
// error in the reply.
TEST(PowerTool, AfterCleanUpCallsFailWithTheClosingError) {
  auto a = Appliance::start();
  ASSERT_TRUE(a.manager);
  EXPECT_FALSE(a.manager->CleanUp());
  auto reply = a.call(R"({"operation":"led-on"})");
  EXPECT_EQ(reply.error.message(), "rpc error: code = Canceled desc = grpc: the client connection is closing");
}

// Called without a policy or form, the definition lists the five operations and carries the two
// fixed hints. The comparison is on the exact text, so a change of key order or wording fails here
// too.
TEST(PowerTool, DefinitionIsTheDocumentClientsSee) {
  mcp::JsonWriter w;
  mcp::writeToolDocument(w, powerToolDefinition());
  EXPECT_EQ(w.text(), R"({"annotations":{"destructiveHint":true,"openWorldHint":true},)"
                      R"("description":"orvik power operation Orvik电源相关操作",)"
                      R"("inputSchema":{"type":"object","properties":{"operation":{)"
                      R"("description":"operation to execute on device要在设备上执行的操作",)"
                      R"("enum":["power-off","reboot","query-led-status","led-off","led-on"],"type":"string"}},)"
                      R"("required":["operation"]},"name":"orvik_power"})");
}

}  // namespace
}  // namespace orvik::kit
