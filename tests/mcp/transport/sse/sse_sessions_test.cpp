// The SSE form's one session table: who is in it, who completed the
// handshake, and where server notifications go.
#include "mcp/transport/sse/sse_sessions.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "mcp/protocol/protocol_server.hpp"

namespace orvik::mcp {
namespace {

class SseSessionsTest : public ::testing::Test {
 protected:
  std::shared_ptr<SseSession> session(std::string id) {
    return std::make_shared<SseSession>(std::move(id), ioc_.get_executor());
  }

  // Every event queued on `s` (waiting notifications included), in order;
  // ends the stream.
  std::vector<std::string> drain(SseSession& s) {
    std::vector<std::string> out;
    s.finish();
    boost::asio::co_spawn(
        ioc_,
        [&]() -> boost::asio::awaitable<void> {
          while (auto e = co_await s.nextEvent()) out.push_back(e->text);
        },
        boost::asio::detached);
    ioc_.run();
    ioc_.restart();
    return out;
  }

  boost::asio::io_context ioc_;
  SseSessions table_;
};

TEST_F(SseSessionsTest, AnIdIsOpenOnceAndOnlyItsOwnSessionClosesIt) {
  auto first = session("a");
  EXPECT_TRUE(table_.open(first));
  EXPECT_FALSE(table_.open(session("a")));
  EXPECT_EQ(table_.find("a"), first);

  auto other = session("a");
  table_.close(*other);  // not the one in the table
  EXPECT_EQ(table_.find("a"), first);
  table_.close(*first);
  EXPECT_EQ(table_.find("a"), nullptr);
  EXPECT_EQ(table_.size(), 0u);
  table_.markInitialized("a");  // no longer open: nothing to mark
  EXPECT_FALSE(table_.initialized("a"));
}

TEST_F(SseSessionsTest, OnlyInitializedSessionsGetServerNotifications) {
  ProtocolServer server("s", "1");
  const auto listener = server.addNotificationListener([this](const Notification& n) { table_.notifyInitialized(n); });
  auto fresh = session("a");
  auto ready = session("b");
  ASSERT_TRUE(table_.open(fresh));
  ASSERT_TRUE(table_.open(ready));
  table_.markInitialized("b");
  EXPECT_FALSE(table_.initialized("a"));
  EXPECT_TRUE(table_.initialized("b"));

  server.notifyAllSessions("notifications/message", boost::json::object{{"z", 1}, {"_meta", {{"k", "<"}}}, {"a", 0.5}});
  server.removeNotificationListener(listener);
  server.notifyAllSessions("after", {});

  EXPECT_TRUE(drain(*fresh).empty());
  EXPECT_EQ(drain(*ready),
            std::vector<std::string>{
                "event: message\ndata: "
                R"({"jsonrpc":"2.0","method":"notifications/message","params":{"_meta":{"k":"\u003c"},"a":0.5,"z":1}})"
                "\n\n"});
}

TEST_F(SseSessionsTest, NotifyingAFullSessionDropsWithoutWaiting) {
  auto s = session("a");
  ASSERT_TRUE(table_.open(s));
  table_.markInitialized("a");
  // 100 events queued and 100 notifications waiting behind them; the rest
  // are dropped, and offering never waits for a reader.
  for (int i = 0; i < 250; ++i) table_.notifyInitialized(Notification{"n", boost::json::object{{"i", i}}});
  const auto events = drain(*s);
  ASSERT_EQ(events.size(), 2 * SseSession::kQueueCapacity);
  EXPECT_EQ(events.back(), "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"n\",\"params\":{\"i\":199}}\n\n");
}

}  // namespace
}  // namespace orvik::mcp
