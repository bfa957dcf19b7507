// Device calls as Asio operations, over a real unix socket with mutual TLS to
// a real orvik-box-sim process: per-operation cancellation ends an awaited
// call long before the appliance would answer, and Close racing many calls in
// flight completes every one of them exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apisdk/gateway.hpp"
#include "gateway_test_util.hpp"
#include "support/wait_for.hpp"

namespace orvik::apisdk {
namespace {

namespace asio = boost::asio;
using testsupport::BoxSim;
using testsupport::TimeoutContext;

constexpr const char* kClosing = "rpc error: code = Canceled desc = grpc: the client connection is closing";

// The appliance holds every delayed call this long; a call that ends well
// before it was ended by the client.
constexpr const char* kLongDelay = "20000";
// Liveness bound for a cancelled call: far below the delay, far above any
// scheduling hiccup of a loaded machine.
constexpr auto kPrompt = 5s;
// How long the timer that races a call waits before it wins.
constexpr auto kTimerWins = 100ms;

// Runs `ioc` on `threads` threads of its own until it runs out of work, or for
// `limit` at most; the threads are joined when the vector is cleared. Then
// ioc.stopped() tells whether every operation, and so its counted work, ended.
std::vector<std::jthread> runOn(asio::io_context& ioc, int threads) {
  std::vector<std::jthread> runners;
  for (int i = 0; i < threads; ++i) runners.emplace_back([&ioc] { ioc.run_for(kLimit); });
  return runners;
}

// Each test opens gateways of its own (openGateway) to the fixture's sim.
class AsyncCallTest : public GatewayFixture {};

// ---- Per-operation cancellation -------------------------------------------

// A ChangeDisplayName call that the appliance logs with `name`, so that each
// case can wait for its own call to arrive.
common::ChangeDisplayNameRequest named(const std::string& name) {
  common::ChangeDisplayNameRequest request;
  request.set_display_name(name);
  return request;
}

// Each awaits one delayed call under one form of per-operation cancellation
// and returns the error that the call ended with, or a marker error.
using CancelledCall = std::function<asio::awaitable<Error>(
    const BoxServiceClient&, const Context&, const common::ChangeDisplayNameRequest&, asio::cancellation_signal&)>;

// The call and a timer as a parallel group: the timer's completion cancels
// the call, and the group hands back both outcomes.
asio::awaitable<Error> groupWithATimer(const BoxServiceClient& box, const Context& ctx,
                                       const common::ChangeDisplayNameRequest& request, asio::cancellation_signal&) {
  asio::steady_timer timer(co_await asio::this_coro::executor, kTimerWins);
  auto [order, reply, timerError] =
      co_await asio::experimental::make_parallel_group(box.ChangeDisplayName(ctx, request, asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] != 1) co_return Error("the call ended before the timer");
  if (timerError) co_return Error("the timer failed: " + timerError.message());
  co_return errorOf(reply);
}

// `call || timer`: the loser's outcome is dropped, so only the winner shows.
asio::awaitable<Error> orWithATimer(const BoxServiceClient& box, const Context& ctx,
                                    const common::ChangeDisplayNameRequest& request, asio::cancellation_signal&) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, kTimerWins);
  auto winner =
      co_await (box.ChangeDisplayName(ctx, request, asio::use_awaitable) || timer.async_wait(asio::use_awaitable));
  co_return winner.index() == 1 ? Error("the timer won") : Error("the call ended before the timer");
}

// The call bound to `signal`, which the test emits once the appliance has the call.
asio::awaitable<Error> boundSignal(const BoxServiceClient& box, const Context& ctx,
                                   const common::ChangeDisplayNameRequest& request, asio::cancellation_signal& signal) {
  co_return errorOf(
      co_await box.ChangeDisplayName(ctx, request, asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable)));
}

// The call bound to `signal`, emitted right after the call starts: the emit is
// queued first, so it runs on this executor as soon as the initiation is done,
// before the call can have reached the appliance or been answered.
asio::awaitable<Error> signalAtTheStart(const BoxServiceClient& box, const Context& ctx,
                                        const common::ChangeDisplayNameRequest& request,
                                        asio::cancellation_signal& signal) {
  asio::post(co_await asio::this_coro::executor, [&signal] { signal.emit(asio::cancellation_type::terminal); });
  co_return errorOf(
      co_await box.ChangeDisplayName(ctx, request, asio::bind_cancellation_slot(signal.slot(), asio::use_awaitable)));
}

TEST_F(AsyncCallTest, CancellingTheAwaitedOperationCancelsTheCall) {
  ASSERT_NO_FATAL_FAILURE(startSim({.args = {"--delay", std::string("ChangeDisplayName=") + kLongDelay}}));
  auto gw = openGateway();
  ASSERT_TRUE(gw);
  TimeoutContext deadline(4 * kLimit);  // the whole test; never what ends a call

  // gRPC's own text for a call that its client cancelled.
  const std::string byClient = "rpc error: code = Canceled desc = CANCELLED";
  const struct {
    const char* name;
    CancelledCall await;
    bool emitOnArrival;  // the test emits the signal once the appliance logged the call
    std::string want;
  } cases[] = {
      {"parallel group with a timer", groupWithATimer, false, byClient},
      {"call || timer", orWithATimer, false, "the timer won"},
      {"bound signal emitted once the appliance has the call", boundSignal, true, byClient},
      {"bound signal emitted right after the start", signalAtTheStart, false, byClient},
  };
  for (const auto& c : cases) {
    // On two threads the coroutine and the emit share a strand, as Asio's
    // cancellation requires.
    for (int threads : {1, 2}) {
      const std::string tag = std::string(c.name) + " on " + std::to_string(threads) + " thread(s)";
      SCOPED_TRACE(tag);
      asio::io_context ioc;
      auto strand = asio::make_strand(ioc);
      asio::cancellation_signal signal;
      const auto request = named(tag);
      std::optional<Error> ended;
      auto endedAt = std::chrono::steady_clock::time_point::max();
      const auto started = std::chrono::steady_clock::now();
      asio::co_spawn(strand, c.await(gw->Box, deadline.ctx(), request, signal),
                     [&](std::exception_ptr thrown, Error err) {
                       ended = thrown ? Error("the coroutine threw") : std::move(err);
                       endedAt = std::chrono::steady_clock::now();
                     });
      auto runners = runOn(ioc, threads);
      if (c.emitOnArrival) {
        EXPECT_TRUE(waitForCalls(*sim_, R"("display_name":")" + tag + '"'));
        asio::post(strand, [&signal] { signal.emit(asio::cancellation_type::terminal); });
      }
      runners.clear();

      if (!ioc.stopped()) {
        ADD_FAILURE() << "run did not return: work left behind";
        // Ends the call, so that nothing completes into a destroyed io_context.
        (void)gw->Close();
        ioc.restart();
        ioc.run_for(kLimit);
        return;
      }
      ASSERT_TRUE(ended) << "the coroutine never resumed";
      EXPECT_EQ(ended->message(), c.want);
      EXPECT_LT(endedAt - started, kPrompt) << "the call was not cut short";
      // The connection is still good for the next call.
      auto next = gw->Box.GetTimeZone(deadline.ctx(), {});
      EXPECT_TRUE(next) << next.error().message();
    }
  }
  EXPECT_FALSE(deadline.expired());
}

// ---- Close racing calls in flight -----------------------------------------

// What one call ended with; `completions` counts how often its handler ran.
struct Outcome {
  std::atomic<int> completions{0};
  bool replied = false;
  Error error;

  template <class Reply>
  void record(const Result<Reply>& result) {
    replied = result.ok();
    if (!result) error = result.error();
    ++completions;
  }
};

// Each call completed exactly once, with the closing error or (when
// `mayReply`) a reply.
void expectClosingOrReply(const std::vector<Outcome>& outcomes, bool mayReply, const char* what) {
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(std::string(what) + " #" + std::to_string(i));
    const Outcome& o = outcomes[i];
    EXPECT_EQ(o.completions.load(), 1);
    if (o.replied) {
      EXPECT_TRUE(mayReply) << "a reply the appliance never sends before the delay";
      continue;
    }
    EXPECT_EQ(o.error.message(), kClosing);
    EXPECT_EQ(o.error.code(), kCanceledCode);
  }
}

asio::awaitable<void> awaitInfo(const BoxServiceClient& box, const Context& ctx, Outcome& outcome) {
  outcome.record(co_await box.QueryInfo(ctx, {}, asio::use_awaitable));
}

// What a caller that calls back to back saw.
struct Repeater {
  int replies = 0;
  bool ended = false;
  Error end;
};

// Calls again and again until a call fails.
asio::awaitable<void> callUntilFailure(const BoxServiceClient& box, const Context& ctx, Repeater& r,
                                       std::atomic<int>& calls) {
  for (;;) {
    auto reply = co_await box.GetTimeZone(ctx, {}, asio::use_awaitable);
    ++calls;
    if (!reply) {
      r.end = reply.error();
      break;
    }
    ++r.replies;
  }
  r.ended = true;
}

constexpr int kRounds = 5;
constexpr int kInFlight = 64;        // held by the appliance until Close ends them
constexpr int kRepeaters = 8;        // calling back to back while Close comes
constexpr int kStartedAtClose = 32;  // started by the I/O threads while Close runs, and after it

// One round: a fresh gateway and io_context, calls in flight and calls
// starting, then Close from another thread.
void raceCloseWithCalls(APIGateway& gw, const BoxSim& sim, int round) {
  TimeoutContext deadline(kLimit);
  const Context& ctx = deadline.ctx();
  asio::io_context ioc;
  // Keeps run going until the closing thread has queued all its calls.
  auto queuing = asio::make_work_guard(ioc);
  std::vector<Outcome> inFlight(kInFlight);
  std::vector<Outcome> atClose(kStartedAtClose);
  std::vector<Repeater> repeaters(kRepeaters);
  std::atomic<int> repeatedCalls{0};
  // Bound, never emitted: each call then registers its canceller with the
  // slot, as a call under `||` does.
  std::vector<asio::cancellation_signal> slots(kRepeaters);
  Error closed;

  for (auto& o : inFlight) asio::co_spawn(ioc, awaitInfo(gw.Box, ctx, o), asio::detached);
  auto runners = runOn(ioc, 2);
  // Not fatal: Close must end these calls either way.
  EXPECT_TRUE(waitForCalls(sim, "QueryInfo", static_cast<std::size_t>(kInFlight) * (round + 1)))
      << "the appliance did not get every call";
  for (int i = 0; i < kRepeaters; ++i) {
    asio::co_spawn(ioc, callUntilFailure(gw.Box, ctx, repeaters[i], repeatedCalls),
                   asio::bind_cancellation_slot(slots[i].slot(), asio::detached));
  }

  auto startAtClose = [&](int i) {
    asio::post(ioc, [&, i] {
      gw.Box.GetTimeZone(ctx, {}, asio::bind_executor(ioc, [&o = atClose[i]](auto result) { o.record(result); }));
    });
  };
  std::thread closer([&] {
    // Every repeater is calling, or the round's time is up (which fails it).
    testsupport::waitFor([&] { return repeatedCalls.load() >= kRepeaters || ctx.cancelled(); }, kLimit, 1ms);
    for (int i = 0; i < kStartedAtClose / 2; ++i) startAtClose(i);
    closed = gw.Close();
    for (int i = kStartedAtClose / 2; i < kStartedAtClose; ++i) startAtClose(i);
    queuing.reset();
  });
  closer.join();
  runners.clear();

  if (!ioc.stopped()) {
    ADD_FAILURE() << "run did not return: a call never completed";
    ioc.restart();
    ioc.run_for(kLimit);  // what still completes must not find the io_context gone
  }
  EXPECT_FALSE(closed) << "the first Close has no error: " << closed.message();
  expectClosingOrReply(inFlight, false, "in flight");
  expectClosingOrReply(atClose, true, "started at Close");
  for (int i = 0; i < kRepeaters; ++i) {
    SCOPED_TRACE("repeater #" + std::to_string(i));
    EXPECT_TRUE(repeaters[i].ended);
    EXPECT_EQ(repeaters[i].end.message(), kClosing);
  }
  EXPECT_FALSE(deadline.expired());
}

TEST_F(AsyncCallTest, CloseRacingCallsInFlightCompletesEachExactlyOnce) {
  ASSERT_NO_FATAL_FAILURE(startSim({.args = {"--delay", std::string("QueryInfo=") + kLongDelay}}));
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto gw = openGateway();
    ASSERT_TRUE(gw);
    ASSERT_NO_FATAL_FAILURE(raceCloseWithCalls(*gw, *sim_, round));
  }
}

// ---- A completion that overtakes its initiation ---------------------------

// On an io_context run by two threads, a call's completion can run on the
// second thread before the initiating thread has left asyncCall (gRPC answers
// on a thread of its own). Asio's contract is that a completed operation
// leaves its cancellation slot to whoever uses it next, as the next operation
// of a coroutine does. The starter below forces that order: it completes the
// call from another thread and returns only once the handler has run and
// bound the same slot to a timer. Emitting the signal then must cancel the
// timer, not the finished call.
TEST(AsyncCallSlot, ACompletionThatOvertakesTheStartLeavesTheSlotToTheNextOperation) {
  asio::io_context ioc;
  auto work = asio::make_work_guard(ioc);
  auto runners = runOn(ioc, 2);
  asio::cancellation_signal signal;
  asio::steady_timer next(ioc, kLimit);
  std::promise<boost::system::error_code> nextEnded;
  std::promise<void> handled;
  std::atomic<bool> finishedCallCancelled{false};

  CallStarter<int> start = [&](CallDone<int> done) -> std::function<void()> {
    std::jthread([&done] { done(7, nullptr); }).join();
    handled.get_future().wait_for(kLimit);
    return [&] { finishedCallCancelled = true; };
  };
  asio::post(ioc, [&] {
    asyncCall<int>(start, asio::bind_cancellation_slot(
                              signal.slot(), asio::bind_executor(ioc, [&](Result<int>) {
                                next.async_wait(asio::bind_cancellation_slot(
                                    signal.slot(), [&](boost::system::error_code ec) { nextEnded.set_value(ec); }));
                                handled.set_value();
                              })));
    signal.emit(asio::cancellation_type::terminal);
  });

  auto ended = nextEnded.get_future();
  const bool timerCancelled = ended.wait_for(kPrompt) == std::future_status::ready;
  EXPECT_TRUE(timerCancelled) << "the signal no longer reaches the operation that holds the slot";
  EXPECT_FALSE(finishedCallCancelled) << "the signal reached a call that had already completed";
  if (!timerCancelled) asio::post(ioc, [&] { next.cancel(); });
  EXPECT_EQ(ended.get(), asio::error::operation_aborted);
  work.reset();
}

// ---- The completing thread and the end of the io_context ------------------

// Rounds of the test below, and how long its completing thread waits: long
// enough for both runners to be waiting in the io_context.
constexpr int kCompletions = 20;
constexpr auto kRunnersWait = 20ms;

// Asio's post wakes a thread that waits in the io_context only after it has
// let go of the io_context's lock, and that thread may then run the call's
// handler and end the call's work before the post has returned. Run returns
// once the work has ended, and the io_context may go at once: by then the
// thread that completed the call must be out of Asio's code. Here the runners
// wait before a thread of the starter completes each call, and each
// io_context is destroyed the moment run returns while that thread still
// lives. A wake-up still under way shows to ThreadSanitizer as a race with
// the destruction; other builds run the same sequence.
TEST(AsyncCallCompletion, RunReturnsOnlyOnceTheCompletingThreadIsOutOfAsio) {
  for (int round = 0; round < kCompletions; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Set once the io_context is gone; the completing thread lives on until
    // then, as gRPC's threads do.
    std::promise<void> gone;
    std::jthread completer;
    std::optional<asio::io_context> ioc(std::in_place);
    std::optional<int> delivered;
    CallStarter<int> start = [&completer, &gone, round](CallDone<int> done) -> std::function<void()> {
      completer = std::jthread([done = std::move(done), ioContextGone = gone.get_future(), round] {
        std::this_thread::sleep_for(kRunnersWait);
        done(round, nullptr);
        ioContextGone.wait_for(kLimit);
      });
      return {};
    };
    asyncCall<int>(start, asio::bind_executor(*ioc, [&delivered](Result<int> r) { delivered = *r; }));
    runOn(*ioc, 2).clear();
    const bool ran = ioc->stopped();
    ioc.reset();
    gone.set_value();
    ASSERT_TRUE(ran) << "run did not return: the call never completed";
    EXPECT_EQ(delivered, round);
  }
}

}  // namespace
}  // namespace orvik::apisdk
