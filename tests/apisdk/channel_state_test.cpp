// The gateway connection's state as gRPC's channel reports it, read without
// starting a connect attempt, and closed once the connection is.
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <gtest/gtest.h>

#include <chrono>

#include "apisdk/connection.hpp"
#include "gateway_test_util.hpp"

namespace orvik::apisdk {
namespace {

class ChannelStateTest : public GatewayFixture {};

TEST_F(ChannelStateTest, AnOpenGatewayIsReadyAndAClosedOneClosed) {
  ASSERT_NO_FATAL_FAILURE(open());
  EXPECT_EQ(gw_->state(), ChannelState::ready);
  EXPECT_FALSE(gw_->Close());
  EXPECT_EQ(gw_->state(), ChannelState::closed);
}

TEST_F(ChannelStateTest, ReadingTheStateStartsNoConnectAttempt) {
  // A new channel stays idle until something asks it to connect.
  auto channel =
      grpc::CreateChannel("unix:///nonexistent/orvik-channel-state.sock", grpc::InsecureChannelCredentials());
  Connection conn(channel);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(conn.state(), ChannelState::idle);
  // An attempt would leave idle within milliseconds, as the one asked for
  // below does.
  EXPECT_FALSE(channel->WaitForStateChange(GRPC_CHANNEL_IDLE, std::chrono::system_clock::now() + 300ms));
  EXPECT_EQ(conn.state(), ChannelState::idle);

  (void)channel->GetState(/*try_to_connect=*/true);
  ASSERT_TRUE(channel->WaitForStateChange(GRPC_CHANNEL_IDLE, std::chrono::system_clock::now() + kLimit));
  const ChannelState trying = conn.state();
  EXPECT_TRUE(trying == ChannelState::connecting || trying == ChannelState::transientFailure)
      << static_cast<int>(trying);
  EXPECT_FALSE(conn.close());
  EXPECT_EQ(conn.state(), ChannelState::closed);
}

}  // namespace
}  // namespace orvik::apisdk
