// The power tool asks for a person's confirmation before the device call of
// an operation the confirmation policy names, through the request's
// mcp::Confirmer, and acts on the outcome alone: confirmed, it makes its one
// device call; anything else, none, with a refusal that says why, audited
// and counted. The confirmer here answers as scripted: what a transport
// would have learnt from the person.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/confirmation_policy.hpp"
#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "kit/tool_metrics.hpp"
#include "metrics/registry.hpp"
#include "support/box_sim.hpp"
#include "support/files.hpp"
#include "support/run_awaitable.hpp"
#include "support/timeout_context.hpp"

using namespace std::chrono_literals;

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::kit::confirmation_test {
namespace {

using Op = Operation;
using Outcome = mcp::ConfirmationOutcome;

class ScriptedConfirmer final : public mcp::Confirmer {
 public:
  explicit ScriptedConfirmer(mcp::Confirmation answer) : answer_(std::move(answer)) {}
  boost::asio::awaitable<mcp::Confirmation> confirm(const Context&, const mcp::ConfirmationPrompt& prompt) override {
    prompts.push_back(prompt.message);
    subjects.push_back(prompt.subject);
    co_return answer_;
  }
  std::vector<std::string> prompts;
  std::vector<std::string> subjects;

 private:
  mcp::Confirmation answer_;
};

class ConfirmationOnTheAppliance : public ::testing::Test {
 protected:
  void SetUp() override {
    auto sim = testsupport::BoxSim::start({.args = {"--power-led", "on"}});
    ASSERT_TRUE(sim) << sim.error().message();
    sim_ = std::move(*sim);
    devNull_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    lg_ = zlog::NewLogger({.LogLevel = "info", .LogDir = logDir_.path().string(), .LogFileName = "audit.log"},
                          {.stdoutFd = devNull_});
    testsupport::TimeoutContext dial(10s);
    auto manager = NewManager(dial.ctx(), lg_, sim_->gatewayOptions(), {.window = std::chrono::seconds(0)});
    ASSERT_TRUE(manager) << manager.error().message() << "\n" << sim_->log();
    manager_ = std::move(*manager);
    manager_->countCallsInto(&metrics_);
  }
  void TearDown() override {
    if (manager_) (void)manager_->CleanUp();
    if (devNull_ >= 0) ::close(devNull_);
  }

  // The reply to `operation` under `confirmation`, asked through `confirmer`
  // (none: the client cannot ask).
  mcp::ToolReply call(const ConfirmationPolicy& confirmation, const std::string& operation,
                      std::shared_ptr<mcp::Confirmer> confirmer) {
    const mcp::ToolEntry entry = manager_->PowerKit({}, confirmation);
    mcp::ToolCall call;
    call.name = kPowerToolName;
    call.arguments["operation"] = operation;
    testsupport::TimeoutContext ctx(10s);
    Context c = ctx.ctx();
    if (confirmer) c = c.withValue(std::move(confirmer));
    return orvik::testing::runAwaitable(entry.handler(c, call));
  }

  std::vector<boost::json::object> audits() const {
    EXPECT_TRUE(lg_.flush());
    std::vector<boost::json::object> records;
    std::istringstream log(testsupport::readFile(logDir_.path() / "audit.log"));
    for (std::string line; std::getline(log, line);) {
      auto record = boost::json::parse(line).as_object();
      if (record["message"] == "tool call") records.push_back(std::move(record));
    }
    return records;
  }

  std::uint64_t counted(Op op, CallOutcome outcome) const {
    return metrics_.calls().value({static_cast<std::size_t>(op), static_cast<std::size_t>(outcome)});
  }

  metrics::Registry registry_;
  ToolMetrics metrics_{registry_};
  std::unique_ptr<testsupport::BoxSim> sim_;
  testsupport::TempDir logDir_;
  int devNull_ = -1;
  zlog::Logger lg_;
  std::unique_ptr<Manager> manager_;
};

std::string onlyText(const mcp::ToolReply& reply) {
  if (!reply.result || reply.result->content.size() != 1) return "<not one text item>";
  return reply.result->content.front().text;
}

// Every outcome a confirmer can give, with and without the setting that lets
// clients that cannot ask through: only a confirmation (or, with that
// setting, a client that cannot ask) reaches the appliance.
TEST_F(ConfirmationOnTheAppliance, OnlyAConfirmationMakesTheDeviceCall) {
  const struct {
    const char* label;
    std::optional<Outcome> answer;  // none: no confirmer on the context
    bool allowUnaskable;
    bool performed;
    const char* reason;  // of the refusal
    const char* audited;
    CallOutcome counted;
  } cases[] = {
      {"confirmed", Outcome::confirmed, false, true, "", "confirmed", CallOutcome::Ok},
      {"declined", Outcome::declined, false, false, "the person declined it 用户拒绝了此操作", "declined",
       CallOutcome::Declined},
      {"cancelled", Outcome::cancelled, false, false,
       "the confirmation was cancelled before a choice was made 确认在作出选择前被取消", "cancelled",
       CallOutcome::Cancelled},
      {"timed out", Outcome::timedOut, false, false, "no confirmation arrived in time 未在时限内收到确认", "timed out",
       CallOutcome::TimedOut},
      {"replayed", Outcome::replayRefused, false, false,
       "the confirmation was already used, altered, expired or made for another call "
       "该确认已被使用、被篡改、已过期或属于其他调用",
       "replay refused", CallOutcome::ReplayRefused},
      {"invalid answer", Outcome::invalid, false, false, "the confirmation answer was not valid 确认应答无效",
       "invalid", CallOutcome::ReplayRefused},
      {"busy", Outcome::busy, false, false,
       "too many confirmations are waiting; try again later 等待确认的请求过多,请稍后再试", "busy", CallOutcome::Busy},
      {"no confirmer", std::nullopt, false, false,
       "this operation needs a person's confirmation, which this client cannot ask for "
       "此操作需要用户确认,而此客户端无法请求确认",
       "unconfirmable", CallOutcome::Unconfirmable},
      {"unconfirmable", Outcome::unconfirmable, false, false,
       "this operation needs a person's confirmation, which this client cannot ask for "
       "此操作需要用户确认,而此客户端无法请求确认",
       "unconfirmable", CallOutcome::Unconfirmable},
      {"no confirmer, allowed", std::nullopt, true, true, "", "not asked (allowed)", CallOutcome::Ok},
      {"unconfirmable, allowed", Outcome::unconfirmable, true, true, "", "not asked (allowed)", CallOutcome::Ok},
      // The setting lets through only clients that cannot ask, never an answer.
      {"declined, allowed", Outcome::declined, true, false, "the person declined it 用户拒绝了此操作", "declined",
       CallOutcome::Declined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto policy = ConfirmationPolicy::of({Op::PowerOff, Op::Reboot}, c.allowUnaskable);
    std::shared_ptr<ScriptedConfirmer> confirmer;
    if (c.answer) confirmer = std::make_shared<ScriptedConfirmer>(mcp::Confirmation{*c.answer});
    const auto deviceCalls = sim_->calls().size();
    const auto countedBefore = counted(Op::PowerOff, c.counted);
    const auto reply = call(policy, "power-off", confirmer);
    ASSERT_TRUE(reply.result);
    if (c.performed) {
      EXPECT_EQ(sim_->calls().size(), deviceCalls + 1);
      EXPECT_EQ(onlyText(reply), kSuccessText);
    } else {
      EXPECT_EQ(sim_->calls().size(), deviceCalls) << "an unconfirmed operation reached the appliance";
      EXPECT_TRUE(reply.result->isError);
      EXPECT_EQ(onlyText(reply), std::string(kFailureText) + ":power-off was not performed 未执行: " + c.reason);
    }
    if (confirmer) {
      ASSERT_EQ(confirmer->prompts.size(), 1u);
      EXPECT_EQ(confirmer->subjects.front(), "power-off");
      EXPECT_EQ(confirmer->prompts.front(), confirmationMessage(Op::PowerOff));
    }
    const auto records = audits();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().at("confirmation"), c.audited);
    EXPECT_EQ(records.back().at("outcome"), c.performed ? "success" : "refused");
    EXPECT_EQ(counted(Op::PowerOff, c.counted), countedBefore + 1);
  }
}

// Operations the policy does not name are never asked about; with no
// operation named the confirmer is never consulted at all.
TEST_F(ConfirmationOnTheAppliance, OperationsNotNamedAreNeverAsked) {
  auto confirmer = std::make_shared<ScriptedConfirmer>(mcp::Confirmation{Outcome::declined});
  for (const char* op : {"query-led-status", "led-off", "led-on"}) {
    const auto reply = call(ConfirmationPolicy::of({Op::PowerOff, Op::Reboot}), op, confirmer);
    ASSERT_TRUE(reply.result);
    EXPECT_FALSE(reply.result->isError) << op;
  }
  const auto reply = call({}, "reboot", confirmer);
  EXPECT_EQ(onlyText(reply), kSuccessText);
  EXPECT_TRUE(confirmer->prompts.empty());
  EXPECT_EQ(sim_->calls().size(), 4u);
  EXPECT_FALSE(audits().back().contains("confirmation"));
}

// A confirmer that needs the client to call again: the reply carries its
// input requests instead of a result, and one for a client without the
// capability carries what it lacks; neither makes a device call.
TEST_F(ConfirmationOnTheAppliance, InputRequestsAndMissingCapabilityPassThrough) {
  auto asking = std::make_shared<ScriptedConfirmer>(
      mcp::Confirmation{Outcome::inputRequired, mcp::InputRequired{R"({"confirm":{}})", "state"}});
  auto reply = call(ConfirmationPolicy::of({Op::Reboot}), "reboot", asking);
  ASSERT_TRUE(reply.inputRequired);
  EXPECT_EQ(reply.inputRequired->requestState, "state");
  EXPECT_FALSE(reply.result);
  EXPECT_EQ(audits().back().at("outcome"), "awaiting input");
  EXPECT_EQ(counted(Op::Reboot, CallOutcome::InputRequired), 1u);

  auto unable = std::make_shared<ScriptedConfirmer>(
      mcp::Confirmation{Outcome::unconfirmable, std::nullopt, R"({"elicitation":{"form":{}}})"});
  reply = call(ConfirmationPolicy::of({Op::Reboot}), "reboot", unable);
  EXPECT_EQ(reply.missingCapability.value_or(""), R"({"elicitation":{"form":{}}})");
  ASSERT_TRUE(reply.result);
  EXPECT_TRUE(reply.result->isError);
  EXPECT_TRUE(sim_->calls().empty());
}

// The person is shown the operation and its consequence in the tool's two
// languages.
TEST(ConfirmationPolicy, PromptsNameTheOperationInBothLanguages) {
  for (Op op : kOperations) {
    const std::string message = confirmationMessage(op);
    EXPECT_NE(message.find("(" + std::string(operationName(op)) + ")"), std::string::npos) << message;
    EXPECT_NE(message.find("Orvik设备"), std::string::npos) << message;
  }
  EXPECT_NE(confirmationMessage(Op::PowerOff).find("stays off until someone presses its power button"),
            std::string::npos);
  const auto policy = ConfirmationPolicy::of({Op::Reboot, Op::PowerOff});
  EXPECT_EQ(policy.requiredNames(), (std::vector<std::string>{"power-off", "reboot"}));
  EXPECT_TRUE(policy.any());
  EXPECT_FALSE(ConfirmationPolicy{}.any());
}

}  // namespace
}  // namespace orvik::kit::confirmation_test
