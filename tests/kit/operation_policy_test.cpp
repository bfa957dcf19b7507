/*
 * Checks which power-tool operations a policy lets through, from the policy's own answers and the
 * tool document shaped by it to calls run through a manager against a simulated appliance. In the
 * fixture a call takes its handler from a tool entry built for the given policy, and its effect is
 * read back from the reply, the simulator's list of calls and the audit log file. Both lists build
 * up over a test, so the loops note the sizes before a call and judge what it added. The last test
 * uses a manager with no gateway to show that the policy is asked before the device.
 */
#include "kit/operation_policy.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "mcp/model/json_writer.hpp"
#include "support/box_sim.hpp"
#include "support/files.hpp"
#include "support/run_awaitable.hpp"
#include "support/timeout_context.hpp"

using namespace std::chrono_literals;

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::kit::operation_policy_test {
namespace {

using Op = Operation;

const OperationPolicy kAll;
const OperationPolicy kLedOnly = OperationPolicy::only({Op::QueryLedStatus, Op::LedOff, Op::LedOn});
const OperationPolicy kReadOnly = OperationPolicy::only({Op::QueryLedStatus});
const OperationPolicy kSwitchOnly = OperationPolicy::only({Op::LedOn});
const OperationPolicy kRebootOnly = OperationPolicy::only({Op::Reboot});
// A destructive operation beside a harmless one: the document test uses it to show that one
// destructive member decides the hints for the whole policy.
const OperationPolicy kPowerOffAndRead = OperationPolicy::only({Op::PowerOff, Op::QueryLedStatus});

TEST(OperationPolicy, NamesTheFiveInTheToolsOrder) {
  std::vector<std::string> names;
  for (Op op : kOperations) {
    names.emplace_back(operationName(op));
    EXPECT_EQ(operationNamed(operationName(op)), op);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"power-off", "reboot", "query-led-status", "led-off", "led-on"}));
  EXPECT_EQ(operationNameList(), "power-off, reboot, query-led-status, led-off, led-on");
  // The lookup is exact about case, blanks and separators, and a prefix such as "led" is not
  // enough. The tool does accept "REBOOT" in a later test, so the folding of case has to happen
  // outside operationNamed.
  for (const char* other : {"", "Reboot", " reboot", "reboot ", "shutdown", "power_off", "led"}) {
    EXPECT_FALSE(operationNamed(other)) << other;
  }
}

TEST(OperationPolicy, ByDefaultAllowsAllFive) {
  EXPECT_TRUE(kAll.allowsAll());
  for (Op op : kOperations) EXPECT_TRUE(kAll.allows(op));
  EXPECT_EQ(kAll.allowedNames(),
            (std::vector<std::string>{"power-off", "reboot", "query-led-status", "led-off", "led-on"}));
  // Listed in reverse of kOperations: equality depends on which operations are permitted, not on
  // the order they were given in.
  EXPECT_EQ(kAll, OperationPolicy::only({Op::LedOn, Op::LedOff, Op::QueryLedStatus, Op::Reboot, Op::PowerOff}));
  EXPECT_FALSE(kLedOnly.allowsAll());
  EXPECT_EQ(kLedOnly.allowedNames(), (std::vector<std::string>{"query-led-status", "led-off", "led-on"}));
  EXPECT_TRUE(OperationPolicy::only({}).allowedNames().empty());
}

std::string document(const OperationPolicy& policy, const mcp::ToolDocumentForm& form) {
  mcp::JsonWriter w;
  mcp::writeToolDocument(w, powerToolDefinition(policy), form);
  return w.text();
}

// The policy shows in the schema's enum on every form; the annotations and
// title only where a revision defines them, true to what the policy allows.
TEST(OperationPolicy, ShapesTheToolDocument) {
  // The hints written when the form asks for no annotations. They do not follow the policy:
  // query-led-status alone still gets destructiveHint true in this form.
  const std::string kOriginalHints = R"({"destructiveHint":true,"openWorldHint":true})";
  const std::string kDestructive =
      R"({"title":"Orvik power control","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false})";
  const std::string kSwitching =
      R"({"title":"Orvik power control","readOnlyHint":false,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})";
  const std::string kReading =
      R"({"title":"Orvik power control","readOnlyHint":true,"destructiveHint":false,"idempotentHint":true,"openWorldHint":false})";
  struct Case {
    const char* label;
    const OperationPolicy& policy;
    std::string enumJson;
    std::string annotations;
  };
  // The strongest permitted operation picks the hints: power-off or reboot gives kDestructive,
  // otherwise an LED switch gives kSwitching, and kReading is left for reading alone. So
  // kPowerOffAndRead is destructive although it can also read, and kLedOnly is not read-only
  // although it includes query-led-status.
  const Case cases[] = {
      {"all five", kAll, R"(["power-off","reboot","query-led-status","led-off","led-on"])", kDestructive},
      {"power-off and reading", kPowerOffAndRead, R"(["power-off","query-led-status"])", kDestructive},
      {"reboot alone", kRebootOnly, R"(["reboot"])", kDestructive},
      {"the LED", kLedOnly, R"(["query-led-status","led-off","led-on"])", kSwitching},
      {"led-on alone", kSwitchOnly, R"(["led-on"])", kSwitching},
      {"reading alone", kReadOnly, R"(["query-led-status"])", kReading},
  };
  // Builds the expected text with its top-level keys in alphabetical order. The text is compared
  // whole, so order and spacing count. A top-level title comes after name and therefore goes in
  // through tail, just before the closing brace.
  const auto documentWith = [](const std::string& annotations, const std::string& enumJson, const std::string& tail) {
    return R"({"annotations":)" + annotations + R"(,"description":"orvik power operation Orvik电源相关操作",)" +
           R"("inputSchema":{"type":"object","properties":{"operation":{)" +
           R"("description":"operation to execute on device要在设备上执行的操作","enum":)" + enumJson +
           R"(,"type":"string"}},"required":["operation"]},"name":"orvik_power")" + tail + "}";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(document(c.policy, {}), documentWith(kOriginalHints, c.enumJson, ""));
    EXPECT_EQ(document(c.policy, {.annotations = true}), documentWith(c.annotations, c.enumJson, ""));
    // The title flag adds a second title at the top level; the one inside the annotations came
    // with the annotations flag already.
    EXPECT_EQ(document(c.policy, {.annotations = true, .title = true}),
              documentWith(c.annotations, c.enumJson, R"(,"title":"Orvik power control")"));
  }
}

// A stand-in appliance and a manager over it whose audit records go to a
// log file, read back as JSON records. Every call is written in full, even of
// an operation that names none (a window of zero): the policy is under test
// here, not the coalescing.
class PolicyOnTheAppliance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = testsupport::BoxSim::start({.args = {"--power-led", "on"}});
    ASSERT_TRUE(sim) << sim.error().message();
    sim_ = std::move(*sim);
    // The logger's standard output goes to /dev/null, so the records do not mix with the test's
    // own output. The fixture owns this descriptor and closes it in TearDown.
    devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    lg_ = zlog::NewLogger({.LogLevel = "info", .LogDir = logDir_.path().string(), .LogFileName = "audit.log"},
                          {.stdoutFd = devNull_});
    // Bounds the connecting only: this context is gone when SetUp returns, and each call brings
    // its own.
    testsupport::TimeoutContext dial(10s);
    auto manager = NewManager(dial.ctx(), lg_, sim_->gatewayOptions(), {.window = std::chrono::seconds(0)});
    ASSERT_TRUE(manager) << manager.error().message() << "\n" << sim_->log();
    manager_ = std::move(*manager);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so the manager or the descriptor may
  // still be unset. The manager is cleaned up first, while the logger's output descriptor is still
  // open.
  void TearDown() override {
    if (manager_) (void)manager_->CleanUp();
    if (devNull_ >= 0) ::close(devNull_);
  }

  // The reply of the entry registered under `policy` (with its audit record).
  mcp::ToolReply call(const OperationPolicy& policy, const std::string& operation) {
    const mcp::ToolEntry entry = manager_->PowerKit(policy);
    mcp::ToolCall call;
    call.name = kPowerToolName;
    call.arguments["operation"] = operation;
    testsupport::TimeoutContext ctx(10s);
    // runAwaitable runs the handler to its end before this returns, so entry, call and ctx outlive
    // the coroutine that uses them.
    return orvik::testing::runAwaitable(entry.handler(ctx.ctx(), call));
  }

  // The audit records written so far, once those completed are out.
  std::vector<boost::json::object> audits() const {
    // Without the flush the newest record might not be in the file yet and the counts would be
    // off. The check is an EXPECT because ASSERT needs a function returning void.
    EXPECT_TRUE(lg_.flush());
    std::vector<boost::json::object> records;
    std::istringstream log(testsupport::readFile(logDir_.path() / "audit.log"));
    for (std::string line; std::getline(log, line);) {
      auto record = boost::json::parse(line).as_object();
      // For a record without a message, operator[] inserts a null, which compares unequal, so the
      // record is passed over instead of raising an exception.
      if (record["message"] == "tool call") records.push_back(std::move(record));
    }
    return records;
  }

  // Members are destroyed in reverse order: the manager goes first, then the logger, the directory
  // that holds the log, and last the simulator the manager was connected to. Keep that order when
  // adding members.
  std::unique_ptr<testsupport::BoxSim> sim_;
  testsupport::TempDir logDir_;
  int devNull_ = -1;
  zlog::Logger lg_;
  std::unique_ptr<Manager> manager_;
};

// A reply of another shape yields a marker that matches no expected text, so the caller's
// comparison fails instead of reading a missing item.
std::string onlyText(const mcp::ToolReply& reply) {
  if (!reply.result || reply.result->content.size() != 1) return "<not one text item>";
  return reply.result->content.front().text;
}

// Every policy against every operation: an allowed one makes its one device
// call and succeeds; any other makes none and gets the failure form.
TEST_F(PolicyOnTheAppliance, AllowsItsOperationsAndRefusesTheOthersWithoutADeviceCall) {
  // The order matters: query-led-status expects the LED on, and led-off runs before led-on, so the
  // LED is on again when the next policy's turn comes. Power-off and reboot both arrive as
  // Shutdown; the request's action tells them apart, which tests/kit/power_tool_test.cpp checks.
  const struct {
    Op op;
    const char* method;  // of the Box service
    const char* success;
  } operations[] = {
      {Op::PowerOff, "Shutdown", kSuccessText},          {Op::Reboot, "Shutdown", kSuccessText},
      {Op::QueryLedStatus, "QueryInfo", "led staus:on"}, {Op::LedOff, "ChangePowerLed", kSuccessText},
      {Op::LedOn, "ChangePowerLed", kSuccessText},
  };
  const struct {
    const char* label;
    const OperationPolicy& policy;
    const char* permitted;
  } policies[] = {
      {"all five", kAll, "power-off, reboot, query-led-status, led-off, led-on"},
      {"the LED", kLedOnly, "query-led-status, led-off, led-on"},
      {"reading alone", kReadOnly, "query-led-status"},
      {"reboot alone", kRebootOnly, "reboot"},
  };
  for (const auto& p : policies) {
    for (const auto& o : operations) {
      const std::string name(operationName(o.op));
      SCOPED_TRACE(std::string(p.label) + ": " + name);
      const auto callsBefore = sim_->calls().size();
      const auto auditsBefore = audits().size();
      const auto reply = call(p.policy, name);
      const auto calls = sim_->calls();
      const auto records = audits();
      // A refused call is recorded too, and once. The assertion also guards records.back() below,
      // which needs a non-empty vector.
      ASSERT_EQ(records.size(), auditsBefore + 1);
      const auto& audit = records.back();
      EXPECT_EQ(audit.at("operation"), name.c_str());
      ASSERT_TRUE(reply.result);
      // A refusal is a finished tool result marked isError, not an error of the call, so this
      // holds on both branches.
      EXPECT_FALSE(reply.error) << reply.error.message();
      if (p.policy.allows(o.op)) {
        ASSERT_EQ(calls.size(), callsBefore + 1);
        EXPECT_NE(calls.back().find(std::string("BoxService/") + o.method), std::string::npos) << calls.back();
        EXPECT_EQ(onlyText(reply), o.success);
        EXPECT_FALSE(reply.result->isError);
        EXPECT_EQ(audit.at("outcome"), "success");
      } else {
        EXPECT_EQ(calls.size(), callsBefore) << "a refused operation reached the appliance";
        // For led-off under kReadOnly the text is kFailureText followed by ":led-off is not
        // permitted on this appliance (permitted: query-led-status)".
        EXPECT_EQ(onlyText(reply), std::string(kFailureText) + ":" + name +
                                       " is not permitted on this appliance (permitted: " + p.permitted + ")");
        EXPECT_TRUE(reply.result->isError);
        EXPECT_EQ(audit.at("outcome"), "refused");
        EXPECT_EQ(audit.if_contains("error"), nullptr);
      }
    }
  }
}

// The policy applies to the operation as the tool reads it (any case); what
// names no operation, or fails on the device, is reported as before.
TEST_F(PolicyOnTheAppliance, OtherOutcomesStayAsTheyWere) {
  // "REBOOT" is refused and "Led-On" goes through under the same policy, so case is folded before
  // the policy is asked. "explode" is outside the policy as well, yet it counts as failed with an
  // error, not as refused: the name has to be a known operation first.
  const struct {
    const char* operation;
    const OperationPolicy& policy;
    bool deviceCall;
    const char* error;    // empty: none
    const char* outcome;  // of the audit record
  } cases[] = {
      {"REBOOT", kLedOnly, false, "", "refused"},
      {"Led-On", kLedOnly, true, "", "success"},
      {"explode", kLedOnly, false, "unsupport operation", "failed"},
      {"", kReadOnly, false, "unsupport operation", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    const auto callsBefore = sim_->calls().size();
    const auto reply = call(c.policy, c.operation);
    EXPECT_EQ(sim_->calls().size(), callsBefore + (c.deviceCall ? 1 : 0));
    EXPECT_EQ(reply.error.message(), c.error);
    EXPECT_EQ(audits().back().at("outcome"), c.outcome);
  }
}

// The record names the operation the tool performed, or the policy refused,
// as the schema lists it, whatever case the client wrote it in: what an
// operator greps for. The client's spelling sits beside it when it differs,
// and alone when it names no operation.
TEST_F(PolicyOnTheAppliance, TheRecordNamesTheOperationAndTheClientsSpellingBesideIt) {
  const struct {
    const char* requested;
    const OperationPolicy& policy;
    const char* method;     // the Box call the appliance sees; empty: none
    const char* operation;  // in the record; empty: none
    const char* spelling;   // under "requested" in the record; empty: none
    const char* outcome;
  } cases[] = {
      {"POWER-OFF", kAll, "Shutdown", "power-off", "POWER-OFF", "success"},
      {"power-off", kAll, "Shutdown", "power-off", "", "success"},
      {"Led-On", kLedOnly, "ChangePowerLed", "led-on", "Led-On", "success"},
      {"QUERY-LED-STATUS", kReadOnly, "QueryInfo", "query-led-status", "QUERY-LED-STATUS", "success"},
      {"REBOOT", kLedOnly, "", "reboot", "REBOOT", "refused"},
      {"reboot", kLedOnly, "", "reboot", "", "refused"},
      {"explode", kAll, "", "", "explode", "failed"},
      {"power_off", kAll, "", "", "power_off", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.requested);
    const auto callsBefore = sim_->calls().size();
    const auto auditsBefore = audits().size();
    // The reply is dropped here; this test judges the appliance's calls and the audit record.
    call(c.policy, c.requested);
    const auto calls = sim_->calls();
    if (*c.method == '\0') {
      EXPECT_EQ(calls.size(), callsBefore);
    } else {
      ASSERT_EQ(calls.size(), callsBefore + 1);
      EXPECT_NE(calls.back().find(std::string("BoxService/") + c.method), std::string::npos) << calls.back();
    }
    const auto records = audits();
    ASSERT_EQ(records.size(), auditsBefore + 1);
    const auto& audit = records.back();
    if (*c.operation == '\0') {
      // if_contains gives a null pointer for an absent key, where at() would throw, so this checks
      // that the field is left out altogether.
      EXPECT_EQ(audit.if_contains("operation"), nullptr);
    } else {
      EXPECT_EQ(audit.at("operation"), c.operation);
    }
    if (*c.spelling == '\0') {
      EXPECT_EQ(audit.if_contains("requested"), nullptr);
    } else {
      EXPECT_EQ(audit.at("requested"), c.spelling);
    }
    EXPECT_EQ(audit.at("outcome"), c.outcome);
  }
}

// Both calls run under kReadOnly with no device behind the manager. Reboot comes back as a refusal
// without an error, so the policy decided before the gateway was looked at; query-led-status
// passes the policy and only then meets the stored reason, "no certificate", behind the "device
// API unavailable: " prefix.
TEST(PolicyWithoutAGateway, RefusesBeforeSayingTheDeviceApiIsUnavailable) {
  auto manager = Manager::withoutGateway(Error("no certificate"), zlog::Logger());
  mcp::ToolCall call;
  call.arguments["operation"] = "reboot";
  const auto refused = orvik::testing::runAwaitable(manager->powerKitHandler(Context::background(), call, kReadOnly));
  EXPECT_FALSE(refused.error);
  ASSERT_TRUE(refused.result);
  EXPECT_TRUE(refused.result->isError);
  call.arguments["operation"] = "query-led-status";
  const auto allowed = orvik::testing::runAwaitable(manager->powerKitHandler(Context::background(), call, kReadOnly));
  EXPECT_EQ(allowed.error.message(), "device API unavailable: no certificate");
}

}  // namespace
}  // namespace orvik::kit::operation_policy_test
