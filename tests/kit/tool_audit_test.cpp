#include "kit/tool_audit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit/power_tool.hpp"
#include "mcp/protocol/request_context.hpp"
#include "support/files.hpp"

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
  EXPECT_EQ(log.records("tool call"), 0u) << "written before the answer: " << log.text();

  after->run();
  const std::string text = log.text();
  EXPECT_EQ(log.records("tool call"), 1u) << text;
  for (const char* field : {"power-off", "10.0.0.7", "session-1", "success"}) {
    EXPECT_NE(text.find(field), std::string::npos) << field << " missing: " << text;
  }
  after->run();
  EXPECT_EQ(log.records("tool call"), 1u) << "written twice";
}

TEST(ToolAudit, WithoutADeferralTheRecordIsWrittenAtOnce) {
  LogCapture log;
  auto lg = zlog::NewLogger({.LogLevel = "info"}, {.stdoutFd = log.fd()});
  auditToolCall(lg, fromClient(nullptr), powerOff(), Operation::PowerOff,
                textReply(kFailureText, true, Error("device gone")));
  EXPECT_EQ(log.records("tool call"), 1u);
  EXPECT_NE(log.text().find("device gone"), std::string::npos) << log.text();
}

// The records a logger wrote to its log file, read back as JSON.
class JsonLog {
 public:
  JsonLog()
      : devNull_(::open("/dev/null", O_WRONLY | O_CLOEXEC)),
        lg_(zlog::NewLogger({.LogLevel = "info", .LogDir = dir_.path().string(), .LogFileName = "audit.log"},
                            {.stdoutFd = devNull_})) {}
  ~JsonLog() { ::close(devNull_); }
  JsonLog(const JsonLog&) = delete;
  JsonLog& operator=(const JsonLog&) = delete;

  zlog::Logger logger() const { return lg_; }
  std::vector<boost::json::object> records() const {
    std::vector<boost::json::object> out;
    std::istringstream log(testsupport::readFile(dir_.path() / "audit.log"));
    for (std::string line; std::getline(log, line);) out.push_back(boost::json::parse(line).as_object());
    return out;
  }
  // Each record's bytes as written, but for its time and caller.
  std::vector<std::string> shapes() const {
    static const std::regex kTimeAndCaller(R"(,"time":"[^"]*","caller":"[^"]*")");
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

}  // namespace
}  // namespace orvik::kit
