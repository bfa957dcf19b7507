/*
 * Runs tool calls through a Manager with a ToolMetrics attached and checks which counter and which
 * device timing each one changes. callWith carries a call from JSON text to its finished reply, so
 * the metrics can be read as soon as it returns. Cells are addressed by enum values turned into
 * positions, and countCallsInto has to come before the calls under test. The last test makes no
 * call and reads the registry's text instead.
 */
#include "kit/tool_metrics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "appliance.hpp"
#include "kit/manager.hpp"

namespace orvik::kit {
namespace {

std::size_t outcomeIndex(CallOutcome o) { return static_cast<std::size_t>(o); }
// A call that names no operation gets the position just past the last one, kOperations.size().
std::size_t operationIndex(std::optional<Operation> op) {
  return op ? static_cast<std::size_t>(*op) : kOperations.size();
}

mcp::ToolReply callWith(const Manager& manager, const std::string& argumentsJson, const OperationPolicy& policy) {
  using namespace std::chrono_literals;
  mcp::ToolCall call;
  call.name = kPowerToolName;
  call.arguments = boost::json::parse(argumentsJson).as_object();
  testsupport::TimeoutContext ctx(10s);
  return orvik::testing::runAwaitable(manager.powerKitHandler(ctx.ctx(), call, policy));
}

TEST(ToolMetricsTest, EachCallIsCountedByOperationAndOutcomeAndEachDeviceCallTimed) {
  // The LED answers after 50 ms; reading it fails.
  auto appliance = Appliance::start({"--delay", "ChangePowerLed=50", "--fail", "QueryInfo=Unavailable:box asleep"});
  ASSERT_TRUE(appliance.manager);
  metrics::Registry registry;
  ToolMetrics metrics(registry);
  appliance.manager->countCallsInto(&metrics);

  const auto ledOnly = OperationPolicy::only({Operation::LedOff, Operation::LedOn, Operation::QueryLedStatus});
  const struct {
    std::string arguments;
    OperationPolicy policy;
    std::optional<Operation> operation;
    CallOutcome outcome;
    bool deviceCall;
  } cases[] = {
      {R"({"operation":"led-on"})", {}, Operation::LedOn, CallOutcome::Ok, true},
      {R"({"operation":"LED-OFF"})", ledOnly, Operation::LedOff, CallOutcome::Ok, true},
      {R"({"operation":"query-led-status"})", {}, Operation::QueryLedStatus, CallOutcome::DeviceError, true},
      {R"({"operation":"reboot"})", ledOnly, Operation::Reboot, CallOutcome::Refused, false},
      {R"({"operation":"power-off"})", ledOnly, Operation::PowerOff, CallOutcome::Refused, false},
      {R"({"operation":"self-destruct"})", {}, std::nullopt, CallOutcome::Invalid, false},
      {R"({"operation":7})", {}, std::nullopt, CallOutcome::Invalid, false},
      {R"({})", {}, std::nullopt, CallOutcome::Invalid, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto counted = [&] { return metrics.calls().value({operationIndex(c.operation), outcomeIndex(c.outcome)}); };
    // The last cumulative bucket holds the number of all timings in a series. Position 0 is for
    // calls that succeeded and 1 for the others, so a refused reboot reads the failure series and
    // expects it unchanged. Without an operation there is no series to read, and zero before and
    // after compares equal.
    const auto timed = [&] {
      if (!c.operation) return std::uint64_t{0};
      const bool ok = c.outcome == CallOutcome::Ok;
      return metrics.deviceCalls().series({operationIndex(c.operation), ok ? 0u : 1u}).cumulative.back();
    };
    // The three invalid cases share one cell, which goes from 0 to 3, so each case compares with
    // the value just before its call.
    const auto countedBefore = counted();
    const auto timedBefore = timed();
    (void)callWith(*appliance.manager, c.arguments, c.policy);
    EXPECT_EQ(counted(), countedBefore + 1);
    EXPECT_EQ(timed(), timedBefore + (c.deviceCall ? 1 : 0));
  }
  // Two LED switches of 50 ms each, at least.
  EXPECT_GE(metrics.deviceCalls().series({operationIndex(Operation::LedOn), 0}).sum, 0.05);
  EXPECT_GE(metrics.deviceCalls().series({operationIndex(Operation::LedOff), 0}).sum, 0.05);
  // Every call is counted once, and nothing else.
  std::uint64_t total = 0;
  // The inclusive bound takes in the row for calls without an operation. A call counted in a
  // second cell as well could pass the checks above but would push the total past the 8 cases.
  for (std::size_t op = 0; op <= kOperations.size(); ++op) {
    for (std::size_t outcome = 0; outcome < 4; ++outcome) total += metrics.calls().value({op, outcome});
  }
  EXPECT_EQ(total, std::size(cases));
}

TEST(ToolMetricsTest, WithoutAGatewayACallIsADeviceErrorWithoutADeviceCall) {
  auto manager = Manager::withoutGateway(Error("no certificate"), zlog::Logger());
  metrics::Registry registry;
  ToolMetrics metrics(registry);
  manager->countCallsInto(&metrics);
  (void)callWith(*manager, R"({"operation":"reboot"})", {});
  EXPECT_EQ(metrics.calls().value({operationIndex(Operation::Reboot), outcomeIndex(CallOutcome::DeviceError)}), 1u);
  // The outcome alone does not tell whether a device call was timed; the empty failure series
  // does.
  EXPECT_EQ(metrics.deviceCalls().series({operationIndex(Operation::Reboot), 1}).cumulative.back(), 0u);
}

TEST(ToolMetricsTest, EveryOperationAndOutcomeIsWrittenFromTheStart) {
  metrics::Registry registry;
  ToolMetrics metrics(registry);
  const std::string text = registry.text();
  for (const char* op : {"power-off", "reboot", "query-led-status", "led-off", "led-on", "none"}) {
    for (const char* outcome : {"ok", "device_error", "refused", "invalid"}) {
      // The closing newline makes the value match exactly 0, not the start of a longer number.
      const std::string line =
          std::string("orvik_mcp_tool_calls_total{operation=\"") + op + "\",outcome=\"" + outcome + "\"} 0\n";
      EXPECT_NE(text.find(line), std::string::npos) << line << text;
    }
  }
}

}  // namespace
}  // namespace orvik::kit
