#include "kit/tool_audit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "mcp/protocol/request_context.hpp"
#include "support/files.hpp"
#include "support/run_awaitable.hpp"

namespace orvik::kit {
namespace {

// Everything the logger has written to an in-memory file.
class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("audit", 0)) {}
  ~LogCapture() { ::close(fd_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  int fd() const { return fd_; }
  std::string text() const {
    std::string out(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
    if (!out.empty() && ::pread(fd_, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) return {};
    return out;
  }
  std::size_t records(std::string_view message) const {
    std::size_t n = 0;
    const std::string all = text();
    for (auto at = all.find(message); at != std::string::npos; at = all.find(message, at + 1)) ++n;
    return n;
  }

 private:
  int fd_;
};

mcp::ToolCall powerOff() {
  mcp::ToolCall call;
  call.name = std::string(kPowerToolName);
  call.arguments["operation"] = "power-off";
  return call;
}

Context fromClient(std::shared_ptr<mcp::AfterAnswer> after) {
  auto ctx = Context::background().withValue(
      std::make_shared<mcp::RequestOrigin>(mcp::RequestOrigin{"session-1", "sse", "10.0.0.7"}));
  return after ? ctx.withValue(std::move(after)) : ctx;
}

TEST(ToolAudit, ARecordDeferredByTheTransportIsWrittenOnceAfterTheAnswer) {
  LogCapture log;
  auto lg = zlog::NewLogger({.LogLevel = "info"}, {.stdoutFd = log.fd()});
  auto after = std::make_shared<mcp::AfterAnswer>();

  auditToolCall(lg, fromClient(after), powerOff(), Operation::PowerOff, textReply(kSuccessText));
  ASSERT_TRUE(lg.flush());
  EXPECT_EQ(log.records("tool call"), 0u) << "written before the answer: " << log.text();

  after->run();
  ASSERT_TRUE(lg.flush());
  const std::string text = log.text();
  EXPECT_EQ(log.records("tool call"), 1u) << text;
  for (const char* field : {"power-off", "10.0.0.7", "session-1", "success"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << " missing: " << text;
  }
  after->run();
  ASSERT_TRUE(lg.flush());
  EXPECT_EQ(log.records("tool call"), 1u) << "written twice";
}

TEST(ToolAudit, WithoutADeferralTheRecordIsWrittenAtOnce) {
  LogCapture log;
  auto lg = zlog::NewLogger({.LogLevel = "info"}, {.stdoutFd = log.fd()});
  auditToolCall(lg, fromClient(nullptr), powerOff(), Operation::PowerOff,
                textReply(kFailureText, true, Error("device gone")));
  ASSERT_TRUE(lg.flush());
  EXPECT_EQ(log.records("tool call"), 1u);
  EXPECT_NE(log.text().find("device gone"), std::string::npos) << log.text();
}

// The records a logger wrote to its log file, read back as JSON.
class JsonLog {
 public:
  explicit JsonLog(zlog::QueueLimits queue = {})
      : devNull_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
        lg_(zlog::NewLogger({.LogLevel = "info", .LogDir = dir_.path().string(), .LogFileName = "audit.log"},
                            {.stdoutFd = devNull_, .queue = queue})) {}
  ~JsonLog() { ::close(devNull_); }
  JsonLog(const JsonLog&) = delete;
  JsonLog& operator=(const JsonLog&) = delete;

  zlog::Logger logger() const { return lg_; }
  // Each of these first waits for the records completed so far to be written.
  std::vector<boost::json::object> records() const {
    EXPECT_TRUE(lg_.flush());
    std::vector<boost::json::object> out;
    std::istringstream log(testsupport::readFile(dir_.path() / "audit.log"));
    for (std::string line; std::getline(log, line);) out.push_back(boost::json::parse(line).as_object());
    return out;
  }
  // Each record's bytes as written, but for its time and caller.
  std::vector<std::string> shapes() const {
    static const std::regex kTimeAndCaller(R"(,"time":"[^"]*","caller":"[^"]*")");
    EXPECT_TRUE(lg_.flush());
    std::vector<std::string> out;
    std::istringstream log(testsupport::readFile(dir_.path() / "audit.log"));
    for (std::string line; std::getline(log, line);) out.push_back(std::regex_replace(line, kTimeAndCaller, ""));
    return out;
  }

 private:
  testsupport::TempDir dir_;
  int devNull_;
  zlog::Logger lg_;
};

Context fromAddress(const std::string& address) {
  return Context::background().withValue(
      std::make_shared<mcp::RequestOrigin>(mcp::RequestOrigin{"session-1", "sse", address}));
}

// The power tool's reply to `operation` (none: an argument that is a number)
// from `ctx`, through the entry the manager registers.
mcp::ToolReply callTool(Manager& manager, const OperationPolicy& policy, const Context& ctx,
                        std::optional<std::string> operation) {
  mcp::ToolCall call;
  call.name = kPowerToolName;
  if (operation) {
    call.arguments["operation"] = *operation;
  } else {
    call.arguments["operation"] = 1;
  }
  const mcp::ToolEntry entry = manager.PowerKit(policy);
  return orvik::testing::runAwaitable(entry.handler(ctx, call));
}

// The record's fields in their order: a call spelled as the schema lists it
// gets the record it always got; another spelling adds itself under
// "requested" after the operation it names, or stands alone when it names
// none, clipped to 32 bytes.
TEST(ToolAudit, TheRecordNamesTheOperationAndAnyOtherSpellingBesideIt) {
  const std::string head = R"({"level":"info","tool":"orvik_power",)";
  const std::string origin = R"("client":"10.0.0.7","transport":"sse","session":"session-1",)";
  const struct {
    const char* label;
    boost::json::value requested;  // the "operation" argument; null: none at all
    std::optional<Operation> operation;
    bool refused;
    mcp::ToolReply reply;
    std::string want;
  } cases[] = {
      {"as listed", "power-off", Operation::PowerOff, false, textReply(kSuccessText),
       head + R"("operation":"power-off",)" + origin + R"("outcome":"success","message":"tool call"})"},
      {"as listed, refused", "reboot", Operation::Reboot, true, textReply(kFailureText, true),
       head + R"("operation":"reboot",)" + origin + R"("outcome":"refused","message":"tool call"})"},
      {"as listed, failed", "led-on", Operation::LedOn, false, textReply(kFailureText, true, Error("device gone")),
       head + R"("operation":"led-on",)" + origin +
           R"("outcome":"failed","error":"device gone","message":"tool call"})"},
      {"upper case", "POWER-OFF", Operation::PowerOff, false, textReply(kSuccessText),
       head + R"("operation":"power-off","requested":"POWER-OFF",)" + origin +
           R"("outcome":"success","message":"tool call"})"},
      {"mixed case, refused", "Reboot", Operation::Reboot, true, textReply(kFailureText, true),
       head + R"("operation":"reboot","requested":"Reboot",)" + origin +
           R"("outcome":"refused","message":"tool call"})"},
      {"no such operation", "explode", std::nullopt, false, textReply(kFailureText, false, unSupportOperation),
       head + R"("requested":"explode",)" + origin +
           R"("outcome":"failed","error":"unsupport operation","message":"tool call"})"},
      {"a long name", boost::json::string(40, 'x'), std::nullopt, false,
       textReply(kFailureText, false, unSupportOperation),
       head + R"("requested":")" + std::string(32, 'x') + R"(",)" + origin +
           R"("outcome":"failed","error":"unsupport operation","message":"tool call"})"},
      {"clipped between characters", boost::json::string(std::string(31, 'x') + "é"), std::nullopt, false,
       textReply(kFailureText, false, unSupportOperation),
       head + R"("requested":")" + std::string(31, 'x') + R"(",)" + origin +
           R"("outcome":"failed","error":"unsupport operation","message":"tool call"})"},
      {"not a string", 1, std::nullopt, false, textReply(kFailureText, false, unSupportOperation),
       head + origin + R"("outcome":"failed","error":"unsupport operation","message":"tool call"})"},
      {"none", nullptr, std::nullopt, false, textReply(kFailureText, false, unSupportOperation),
       head + origin + R"("outcome":"failed","error":"unsupport operation","message":"tool call"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    JsonLog log;
    mcp::ToolCall call;
    call.name = kPowerToolName;
    if (!c.requested.is_null()) call.arguments["operation"] = c.requested;
    auditToolCall(log.logger(), fromAddress("10.0.0.7"), call, c.operation, c.reply, c.refused);
    EXPECT_EQ(log.shapes(), std::vector<std::string>{c.want});
  }
}

// Audit records are must-keep: a logger that has no room for ordinary
// records still writes every one of them, the count of calls coalesced
// included, and reports the ordinary record it dropped.
TEST(ToolAudit, AuditRecordsAreKeptWhereOrdinaryRecordsAreDropped) {
  JsonLog log({.records = 0, .bytes = 0, .keptRecords = 16, .keptBytes = 1 << 20});
  zlog::Logger lg = log.logger();
  lg.info().msg("ordinary");
  {
    ToolAudit audit(lg, kPowerToolName);
    mcp::ToolCall stray;
    stray.name = kPowerToolName;
    stray.arguments["operation"] = "explode";
    audit.record(fromAddress("10.0.0.7"), powerOff(), Operation::PowerOff, textReply(kSuccessText));
    for (int i = 0; i < 3; ++i) {
      audit.record(fromAddress("10.0.0.7"), stray, std::nullopt, textReply(kFailureText, false, unSupportOperation));
    }
  }
  std::vector<std::string> seen;
  for (const auto& record : log.records()) {
    seen.push_back(std::string(record.at("message").as_string()) +
                   (record.contains("dropped") ? " " + boost::json::serialize(record.at("dropped")) : ""));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{"log records dropped 1", "tool call", "tool call", "tool calls coalesced"}));
}

// A fixed clock moved by hand.
struct ManualClock {
  std::chrono::steady_clock::time_point now{};
  SteadyClock source() {
    return [this] { return now; };
  }
  void at(double seconds) {
    now = std::chrono::steady_clock::time_point{} +
          std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  }
};

// Calls that name no operation never reach the policy or the device, and one
// client can send them without end: after the first, a client's records are
// counted for the window and the count written once it has ended; every call
// that names an operation keeps its own record all along.
TEST(ToolAudit, CallsNamingNoOperationAreCountedPerClientOverAWindow) {
  JsonLog log;
  ManualClock clock;
  auto manager = Manager::withoutGateway(Error("no certificate"), log.logger(),
                                         {.window = std::chrono::seconds(10), .clock = clock.source()});
  const auto kLedOnly = OperationPolicy::only({Operation::QueryLedStatus, Operation::LedOff, Operation::LedOn});
  const std::string a = R"({"level":"info","tool":"orvik_power",)";
  const std::string fromA = R"("client":"10.0.0.7","transport":"sse","session":"session-1",)";
  const std::string fromB = R"("client":"10.0.0.8","transport":"sse","session":"session-1",)";
  const std::string unknown = R"("outcome":"failed","error":"unsupport operation","message":"tool call"})";
  const std::string unavailable =
      R"("outcome":"failed","error":"device API unavailable: no certificate","message":"tool call"})";
  const struct {
    double at;  // seconds
    const char* client;
    std::optional<std::string> operation;  // none: not a string
    std::vector<std::string> want;         // the records it adds
  } steps[] = {
      {0, "10.0.0.7", "explode", {a + R"("requested":"explode",)" + fromA + unknown}},
      {1, "10.0.0.7", "explode", {}},
      {1.5, "10.0.0.7", std::nullopt, {}},
      {2, "10.0.0.8", "", {a + R"("requested":"",)" + fromB + unknown}},
      {3,
       "10.0.0.7",
       "reboot",
       {a + R"("operation":"reboot",)" + fromA + R"("outcome":"refused","message":"tool call"})"}},
      {3.5, "10.0.0.7", "query-led-status", {a + R"("operation":"query-led-status",)" + fromA + unavailable}},
      {4.25, "10.0.0.7", "POWER-OFF?", {}},
      // A's window has ended: its count, then this call counted in the next.
      {10.5,
       "10.0.0.7",
       "explode",
       {a + R"("client":"10.0.0.7","outcome":"failed","error":"unsupport operation","count":3,"seconds":3.25,)"
            R"("message":"tool calls coalesced"})"}},
      // B's ended with nothing counted: it is written in full again. A's
      // second window is still open.
      {12.5, "10.0.0.8", "explode", {a + R"("requested":"explode",)" + fromB + unknown}},
      // Written beside any record once the window has ended.
      {21,
       "10.0.0.8",
       "led-on",
       {a + R"("client":"10.0.0.7","outcome":"failed","error":"unsupport operation","count":1,"seconds":0,)"
            R"("message":"tool calls coalesced"})",
        a + R"("operation":"led-on",)" + fromB + unavailable}},
      // A's third window ended quietly: A is written in full again.
      {31, "10.0.0.7", "explode", {a + R"("requested":"explode",)" + fromA + unknown}},
  };
  std::size_t seen = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::to_string(step.at) + " s, " + step.client + ": " + step.operation.value_or("<a number>"));
    clock.at(step.at);
    callTool(*manager, kLedOnly, fromAddress(step.client), step.operation);
    const auto shapes = log.shapes();
    ASSERT_GE(shapes.size(), seen);
    EXPECT_EQ(std::vector<std::string>(shapes.begin() + static_cast<std::ptrdiff_t>(seen), shapes.end()), step.want);
    seen = shapes.size();
  }
  clock.at(32);
  callTool(*manager, kLedOnly, fromAddress("10.0.0.7"), "explode");
  manager.reset();
  const auto shapes = log.shapes();
  EXPECT_EQ(std::vector<std::string>(shapes.begin() + static_cast<std::ptrdiff_t>(seen), shapes.end()),
            std::vector<std::string>{
                a + R"("client":"10.0.0.7","outcome":"failed","error":"unsupport operation","count":1,"seconds":0,)"
                    R"("message":"tool calls coalesced"})"})
      << "a count still held is written when the manager goes";
}

// Batches of unknown operations from one client leave one record and a count,
// not one record per call.
TEST(ToolAudit, ABurstOfCallsNamingNoOperationLeavesOneRecordAndACount) {
  JsonLog log;
  auto manager = Manager::withoutGateway(Error("no certificate"), log.logger());
  for (int i = 0; i < 32 * 8; ++i) callTool(*manager, {}, fromAddress("10.0.0.7"), "explode-" + std::to_string(i));
  EXPECT_EQ(log.records().size(), 1u);
  callTool(*manager, {}, fromAddress("10.0.0.7"), "reboot");
  EXPECT_EQ(log.records().size(), 2u) << "a call that names an operation keeps its own record";

  manager.reset();
  const auto records = log.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].at("requested"), "explode-0");
  EXPECT_EQ(records[1].at("operation"), "reboot");
  EXPECT_EQ(records[2].at("message"), "tool calls coalesced");
  EXPECT_EQ(records[2].at("count"), 32 * 8 - 1);
}

// Beyond the bound, further clients are counted together; a tracked client
// whose window lapses quietly makes room.
TEST(ToolAudit, ClientsBeyondTheBoundAreCountedTogether) {
  JsonLog log;
  ManualClock clock;
  auto manager =
      Manager::withoutGateway(Error("no certificate"), log.logger(),
                              {.window = std::chrono::seconds(10), .maxClients = 2, .clock = clock.source()});
  for (const char* client : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.3"}) {
    callTool(*manager, {}, fromAddress(client), "explode");
  }
  clock.at(10);
  callTool(*manager, {}, fromAddress("10.0.0.3"), "explode");
  manager.reset();

  std::vector<std::string> seen;
  for (const auto& record : log.records()) {
    seen.push_back(std::string(record.at("message").as_string()) + " " + std::string(record.at("client").as_string()) +
                   (record.contains("count") ? " " + boost::json::serialize(record.at("count")) : ""));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"tool call 10.0.0.1", "tool call 10.0.0.2", "tool calls coalesced others 3",
                                            "tool call 10.0.0.3"}));
}

// Records from many threads at once: every call is either written or counted,
// once.
TEST(ToolAudit, EveryCallIsWrittenOrCountedOnceAcrossThreads) {
  JsonLog log;
  constexpr int kThreads = 4;
  constexpr int kCalls = 500;
  {
    ToolAudit audit(log.logger(), kPowerToolName, {.maxClients = 2});
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&audit, t] {
        const auto ctx = fromAddress("10.0.0." + std::to_string(t));
        mcp::ToolCall call;
        call.name = kPowerToolName;
        call.arguments["operation"] = "explode";
        for (int i = 0; i < kCalls; ++i) {
          audit.record(ctx, call, std::nullopt, textReply(kFailureText, false, unSupportOperation));
          if (i % 50 == 0) audit.record(ctx, powerOff(), Operation::PowerOff, textReply(kSuccessText));
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  std::uint64_t strays = 0;
  std::uint64_t powerOffs = 0;
  for (const auto& record : log.records()) {
    if (record.contains("count")) {
      strays += record.at("count").to_number<std::uint64_t>();
    } else if (record.contains("operation")) {
      ++powerOffs;
    } else {
      ++strays;
    }
  }
  EXPECT_EQ(strays, std::uint64_t{kThreads * kCalls});
  EXPECT_EQ(powerOffs, std::uint64_t{kThreads * kCalls / 50});
}

}  // namespace
}  // namespace orvik::kit
