// Calls through every code path of the clients, over a real unix socket with
// mutual TLS to a real orvik-box-sim process.
#include <gtest/gtest.h>

#include "apisdk/gateway.hpp"
#include "gateway_test_util.hpp"

namespace orvik::apisdk {
namespace {

// Each test opens a sim of its own, shapes its behaviour with command-line arguments, and checks
// the results that come back; several also compare the sim's log of received calls.
class GatewayCallTest : public GatewayFixture {};

TEST_F(GatewayCallTest, PowerToolMethodsReachTheAppliance) {
  // An ASSERT inside open() only returns from open(). This wrapper stops the test as well, which
  // would otherwise go on with a null gw_.
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--power-led", "off"}}));

  auto info = gw_->Box.QueryInfo(ctx(), {});
  ASSERT_TRUE(info) << info.error().message();
  // The sim was started with the LED off, so the later reading of true can only come from
  // ChangePowerLed.
  EXPECT_FALSE(info->power_led());

  common::ChangePowerLedRequest led;
  led.set_power_led(true);
  ASSERT_TRUE(gw_->Box.ChangePowerLed(ctx(), led));
  info = gw_->Box.QueryInfo(ctx(), {});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_TRUE(info->power_led());

  common::ShutdownRequest reboot;
  reboot.set_action(common::ShutdownRequest::Reboot);
  auto done = gw_->Box.Shutdown(ctx(), reboot);
  EXPECT_TRUE(done) << done.error().message();

  // The whole log is compared, so order and number count too: one extra or repeated call fails the
  // test. A request with no field set is logged as {}.
  std::vector<std::string> expected = {
      R"({"method":"/cloud.orvik.apis.common.BoxService/QueryInfo","request":{}})",
      R"({"method":"/cloud.orvik.apis.common.BoxService/ChangePowerLed","request":{"power_led":true}})",
      R"({"method":"/cloud.orvik.apis.common.BoxService/QueryInfo","request":{}})",
      R"({"method":"/cloud.orvik.apis.common.BoxService/Shutdown","request":{"action":"Reboot"}})",
  };
  EXPECT_EQ(sim_->calls(), expected);

  // The log is read before the sim is stopped. The Error from stop() is false when the process
  // ended cleanly.
  Error stopped = sim_->stop();
  EXPECT_FALSE(stopped) << "the sim exits cleanly on SIGTERM: " << stopped.message();
}

TEST_F(GatewayCallTest, OtherBoxMethodsKeepState) {
  ASSERT_NO_FATAL_FAILURE(open());

  common::ChangeTimeZoneRequest tz;
  tz.set_time_zone("Europe/Oslo");
  ASSERT_TRUE(gw_->Box.ChangeTimeZone(ctx(), tz));
  auto gotTz = gw_->Box.GetTimeZone(ctx(), {});
  // Reading the value back through a second method shows that the sim stored it; a successful
  // change alone would not.
  ASSERT_TRUE(gotTz) << gotTz.error().message();
  EXPECT_EQ(gotTz->time_zone(), "Europe/Oslo");

  common::ChangeDisplayNameRequest name;
  name.set_display_name("Study");
  ASSERT_TRUE(gw_->Box.ChangeDisplayName(ctx(), name));
  auto info = gw_->Box.QueryInfo(ctx(), {});
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->display_name(), "Study");

  common::BootOption boot;
  boot.set_type(common::BootOption::BOOT_OPTION_ROLLBACK);
  EXPECT_TRUE(gw_->Box.SetBootOption(ctx(), boot));

  auto disks = gw_->Box.QueryDisksInfo(ctx(), {});
  ASSERT_TRUE(disks) << disks.error().message();
  EXPECT_EQ(disks->disks_size(), 2);
  EXPECT_EQ(disks->groups_size(), 1);

  common::ChangeDataDisksPasswordRequest pw;
  pw.set_new_password("s3cret");
  auto changed = gw_->Box.ChangeDataDisksPassword(ctx(), pw);
  // Two results are checked: `changed` says whether the call itself succeeded, and ok() is the
  // answer carried inside the reply.
  ASSERT_TRUE(changed) << changed.error().message();
  EXPECT_TRUE(changed->ok());
}

TEST_F(GatewayCallTest, GenericUnaryCallOnAnotherService) {
  ASSERT_NO_FATAL_FAILURE(open());
  sys::DirMonitorFindNewRequest req;
  req.set_path("/data/photos");
  // call() takes the method from the stub's async class, while stream() takes it from the Stub
  // itself. The reply type follows from the method, so services without named wrappers can be
  // reached this way.
  auto reply = gw_->DirMonitor.call(ctx(), &sys::DirMonitor::Stub::async::FindNew, req);
  ASSERT_TRUE(reply) << reply.error().message();
  ASSERT_EQ(reply->files_size(), 1);
  EXPECT_EQ(reply->files(0), "/data/photos/file-1");
}

TEST_F(GatewayCallTest, StreamYieldsThreeRepliesThenEnd) {
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--stream-count", "3"}}));
  sys::DirMonitorFindNewRequest req;
  req.set_path("/data");
  auto stream = gw_->DirMonitor.stream(ctx(), &sys::DirMonitor::Stub::FindNewStream, req);
  ASSERT_TRUE(stream) << stream.error().message();

  for (int i = 1; i <= 3; ++i) {
    auto reply = stream->Recv();
    ASSERT_TRUE(reply) << reply.error().message();
    // Recv answers in two layers. The outer Result holds an error or success, and the inner
    // optional holds a message or is empty at the end of the stream, so both are checked before
    // the message is read.
    ASSERT_TRUE(reply->has_value()) << "message " << i;
    EXPECT_EQ((*reply)->token(), std::to_string(i));
    EXPECT_EQ((*reply)->files(0), "/data/file-" + std::to_string(i));
  }
  // The end is asked for twice, because Recv must go on reporting an empty optional after the
  // stream has finished, not an error.
  for (int again = 0; again < 2; ++again) {
    auto end = stream->Recv();
    ASSERT_TRUE(end) << end.error().message();
    EXPECT_FALSE(end->has_value());
  }
  EXPECT_TRUE(waitForCalls(*sim_, R"("request":{"path":"/data","token":""})"));
}

TEST_F(GatewayCallTest, AbandonedStreamIsCancelled) {
  // Of 1000 replies only one is read, so the stream object is destroyed at the end of the block
  // long before its last message.
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--stream-count", "1000"}}));
  {
    auto stream = gw_->DirMonitor.stream(ctx(), &sys::DirMonitor::Stub::FindNewStream, {});
    ASSERT_TRUE(stream) << stream.error().message();
    auto first = stream->Recv();
    ASSERT_TRUE(first && first->has_value());
  }
  // The connection is still good for later calls.
  EXPECT_TRUE(gw_->Box.QueryInfo(ctx(), {}));
}

TEST_F(GatewayCallTest, StatusErrorsComeBackUnchanged) {
  // The three rules show the forms --fail accepts: a code by name with a text, a code by number
  // with a text, and a service-qualified method with no text. The last yields "injected failure",
  // and 7 comes back as PermissionDenied.
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--fail", "Shutdown=Unavailable:appliance busy", "--fail",
                                         "FindNewStream=7:not for you", "--fail", "BoxService/QueryInfo=Internal"}}));
  struct Case {
    const char* name;
    std::function<Error()> call;
    int code;
    const char* text;
  };
  // The number and the text are checked separately: code 14, for example, must also appear as
  // "Unavailable" inside the message. An empty description still leaves "desc = " with its
  // trailing space.
  const Case cases[] = {
      {"unary", [&] { return errorOf(gw_->Box.Shutdown(ctx(), {})); }, 14,
       "rpc error: code = Unavailable desc = appliance busy"},
      {"unary, default text", [&] { return errorOf(gw_->Box.QueryInfo(ctx(), {})); }, 13,
       "rpc error: code = Internal desc = injected failure"},
      {"streaming",
       [&] {
         // The injected status may show up when the stream opens or at the first Recv, so either
         // place is accepted.
         auto stream = gw_->DirMonitor.stream(ctx(), &sys::DirMonitor::Stub::FindNewStream, {});
         if (!stream) return stream.error();
         return errorOf(stream->Recv());
       },
       7, "rpc error: code = PermissionDenied desc = not for you"},
      {"unimplemented method",
       [&] { return errorOf(gw_->Version.call(ctx(), &sys::VersionInfoService::Stub::async::Get, {})); }, 12,
       "rpc error: code = Unimplemented desc = "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error err = c.call();
    EXPECT_EQ(err.code(), c.code);
    EXPECT_EQ(err.message(), c.text);
  }
}

TEST_F(GatewayCallTest, CancellingTheContextCancelsTheCall) {
  // The delays hold the replies back, so both calls are still waiting when they are cancelled.
  ASSERT_NO_FATAL_FAILURE(open({.args = {"--delay", "QueryInfo=20000", "--delay", "FindNewStream=20000"}}));

  auto [unaryCtx, cancelUnary] = ctx().withCancel();
  // Cancelling from a second thread is needed because QueryInfo blocks this one. The thread waits
  // for the call in the sim's log, so the cancel hits a call in flight and not one yet to start.
  std::thread canceller([&, cancel = cancelUnary] {
    if (waitForCalls(*sim_, "QueryInfo")) cancel();
  });
  auto info = gw_->Box.QueryInfo(unaryCtx, {});
  // The join comes before any ASSERT: returning with a joinable std::thread would terminate the
  // process.
  canceller.join();
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "rpc error: code = Canceled desc = context canceled");
  EXPECT_EQ(info.error().code(), 1);

  auto [streamCtx, cancelStream] = ctx().withCancel();
  auto stream = gw_->DirMonitor.stream(streamCtx, &sys::DirMonitor::Stub::FindNewStream, {});
  ASSERT_TRUE(stream) << stream.error().message();
  // stream() has returned although no reply has come, so this thread can wait for the request to
  // arrive and then cancel it before Recv.
  ASSERT_TRUE(waitForCalls(*sim_, "FindNewStream"));
  cancelStream();
  auto reply = stream->Recv();
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message(), "rpc error: code = Canceled desc = context canceled");
}

TEST_F(GatewayCallTest, AlreadyCancelledContextFailsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto [cancelled, cancel] = ctx().withCancel();
  cancel();

  auto info = gw_->Box.QueryInfo(cancelled, {});
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().message(), "rpc error: code = Canceled desc = context canceled");
  // On a context that has already ended the error comes from opening the stream, with no need for
  // a Recv.
  auto stream = gw_->DirMonitor.stream(cancelled, &sys::DirMonitor::Stub::FindNewStream, {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().code(), 1);

  // Had either cancelled call been sent, the log would hold more than this one entry.
  ASSERT_TRUE(gw_->Box.GetTimeZone(ctx(), {}));  // a marker call behind them
  EXPECT_EQ(sim_->calls().size(), 1u) << "cancelled calls must not reach the appliance";
}

}  // namespace
}  // namespace orvik::apisdk
