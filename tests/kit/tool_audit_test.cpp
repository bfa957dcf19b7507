#include "kit/tool_audit.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "kit/power_tool.hpp"
#include "mcp/protocol/request_context.hpp"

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

  auditToolCall(lg, fromClient(after), powerOff(), textReply(kSuccessText));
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
  auditToolCall(lg, fromClient(nullptr), powerOff(), textReply(kFailureText, true, Error("device gone")));
  EXPECT_EQ(log.records("tool call"), 1u);
  EXPECT_NE(log.text().find("device gone"), std::string::npos) << log.text();
}

}  // namespace
}  // namespace orvik::kit
