#include "mcp/http/deadline.hpp"

#include <gtest/gtest.h>

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <optional>

namespace orvik::mcp {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected pair on loopback whose server end waits for bytes the client
// never sends: only the deadline can end that read.
class DeadlineTest : public ::testing::Test {
 protected:
  DeadlineTest() : server(ioc), client(ioc) {
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }

  // Starts the read; its completion time lands in `ended`.
  void startRead() {
    server.async_read_some(asio::buffer(scratch), [this](const boost::system::error_code& ec, std::size_t) {
      readError = ec;
      ended = Clock::now();
    });
  }

  // Runs the io_context for `d`, or until it has no more work.
  void runFor(Clock::duration d) {
    ioc.restart();
    ioc.run_for(d);
  }

  asio::io_context ioc{1};
  tcp::socket server;
  tcp::socket client;
  std::array<char, 64> scratch{};
  std::optional<Clock::time_point> ended;
  boost::system::error_code readError;
};

TEST_F(DeadlineTest, AShorterLimitArmedAfterALongerOneStillEndsTheOperationOnTime) {
  Deadline deadline(server);
  deadline.arm(60s);
  deadline.disarm();
  const auto start = Clock::now();
  deadline.arm(50ms);
  startRead();
  runFor(5s);
  ASSERT_TRUE(ended) << "the read was never ended";
  EXPECT_EQ(readError, asio::error::operation_aborted);
  EXPECT_TRUE(deadline.expired());
  EXPECT_GE(*ended - start, 50ms);
  EXPECT_LT(*ended - start, 2s);
}

TEST_F(DeadlineTest, RearmingPastTheFirstWaitKeepsTheOperationUntilTheLastLimit) {
  Deadline deadline(server);
  startRead();
  asio::steady_timer tick(ioc);
  // Re-armed every 20 ms for 300 ms, three times the limit: the wait that was
  // started for the first arm ends long before, and must not cut the read.
  const auto start = Clock::now();
  std::function<void()> rearm = [&] {
    deadline.arm(100ms);
    if (Clock::now() - start > 300ms) return;
    tick.expires_after(20ms);
    tick.async_wait([&](const boost::system::error_code&) { rearm(); });
  };
  rearm();
  runFor(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(readError, asio::error::operation_aborted);
  EXPECT_TRUE(deadline.expired());
  EXPECT_GE(*ended - start, 400ms) << "cut before the last limit passed";
  EXPECT_LT(*ended - start, 3s);
}

TEST_F(DeadlineTest, ADisarmedLimitCancelsNothing) {
  {
    Deadline deadline(server);
    deadline.arm(30ms);
    deadline.disarm();
    startRead();
    runFor(300ms);
    EXPECT_FALSE(ended) << "a disarmed limit ended the read";
    EXPECT_FALSE(deadline.expired());
  }
  // Gone with a wait pending: the read is still the client's to end.
  runFor(100ms);
  EXPECT_FALSE(ended);
  client.close();
  runFor(5s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(readError, asio::error::eof);
}

}  // namespace
}  // namespace orvik::mcp
