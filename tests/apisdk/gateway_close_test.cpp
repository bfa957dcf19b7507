// After Close, every call on every client fails at once with the closing
// error, calls in flight end with it too, and a second Close returns it.
#include <gtest/gtest.h>

#include <future>

#include "apisdk/gateway.hpp"
#include "gateway_test_util.hpp"

// A namespace of the file's own: its helpers may share a translation unit
// with other tests' (ORVIK_UNITY_TESTS).
namespace orvik::apisdk::gateway_close_test {
namespace {

constexpr const char* kClosing = "rpc error: code = Canceled desc = grpc: the client connection is closing";

class GatewayCloseTest : public GatewayFixture {};

TEST_F(GatewayCloseTest, CallsAfterCloseFailWithTheClosingError) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_TRUE(gw_->Box.QueryInfo(ctx(), {}));
  EXPECT_FALSE(gw_->Close()) << "the first Close has no error";

  struct Case {
    const char* name;
    std::function<Error()> call;
  };
  const Case cases[] = {
      {"Box unary", [&] { return errorOf(gw_->Box.Shutdown(ctx(), {})); }},
      {"generic unary",
       [&] { return errorOf(gw_->Users.call(ctx(), &common::UserManager::Stub::async::QueryUserInfo, {})); }},
      {"streaming", [&] { return errorOf(gw_->DirMonitor.stream(ctx(), &sys::DirMonitor::Stub::FindNewStream, {})); }},
      {"second Close", [&] { return gw_->Close(); }},
      {"third Close", [&] { return gw_->Close(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.call();
    EXPECT_EQ(err.message(), kClosing);
    EXPECT_EQ(err.code(), 1);
  }
  EXPECT_EQ(sim_->calls().size(), 1u) << "nothing goes on the wire after Close";
}

TEST_F(GatewayCloseTest, CloseEndsCallsInFlight) {
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--delay", "QueryInfo=20000", "--delay", "FindNewStream=20000"}}));

  auto stream = gw_->DirMonitor.stream(ctx(), &sys::DirMonitor::Stub::FindNewStream, {});
  ASSERT_TRUE(stream) << stream.error().message();
  auto unary = std::async(std::launch::async, [&] { return gw_->Box.QueryInfo(ctx(), {}); });
  ASSERT_TRUE(waitForCalls(*sim_, "QueryInfo"));
  ASSERT_TRUE(waitForCalls(*sim_, "FindNewStream"));

  EXPECT_FALSE(gw_->Close());

  auto info = unary.get();
  EXPECT_EQ(errorOf(info).message(), kClosing);
  auto reply = stream->Recv();
  EXPECT_EQ(errorOf(reply).message(), kClosing);
  EXPECT_FALSE(deadline_.expired());
}

// A stop cancels its callers' contexts and then closes the gateway: each call
// in flight reports the cancel that came first.
TEST_F(GatewayCloseTest, ACallReportsWhicheverCancelCameFirst) {
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--delay", "QueryInfo=20000"}}));
  const auto [cancellable, cancel] = ctx().withCancel();
  auto cancelledFirst = std::async(std::launch::async, [&] { return gw_->Box.QueryInfo(cancellable, {}); });
  auto closedFirst = std::async(std::launch::async, [&] { return gw_->Box.QueryInfo(ctx(), {}); });
  ASSERT_TRUE(waitForCalls(*sim_, "QueryInfo", 2));

  cancel();
  EXPECT_FALSE(gw_->Close());

  EXPECT_EQ(errorOf(cancelledFirst.get()).message(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_EQ(errorOf(closedFirst.get()).message(), kClosing);
  EXPECT_FALSE(deadline_.expired());
}

TEST_F(GatewayCloseTest, ClientsOutliveAClosedGatewayConnection) {
  ASSERT_NO_FATAL_FAILURE(open());
  BoxServiceClient box = gw_->Box;  // a copy shares the connection
  EXPECT_FALSE(gw_->Close());
  EXPECT_EQ(errorOf(box.QueryInfo(ctx(), {})).message(), kClosing);
}

}  // namespace
}  // namespace orvik::apisdk::gateway_close_test
