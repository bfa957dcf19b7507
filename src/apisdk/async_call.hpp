// Unary device calls through gRPC's callback API, completed as Asio
// asynchronous operations: with asio::use_awaitable a coroutine co_awaits the
// reply and resumes on its own executor, and Asio's per-operation
// cancellation cancels the call.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/system_executor.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "apisdk/handoff.hpp"
#include "base/error.hpp"

namespace orvik::apisdk {

// What a finished call still holds (its ClientContext, stub and channel).
// gRPC must not see them destroyed inside its own completion callback: the
// last reference to a channel ends the channel's callback queue from within
// that queue. A receiver drops the hold on a thread of its own.
using CallHold = std::shared_ptr<void>;

// Receives a call's outcome once, on a gRPC thread.
template <class Reply>
using CallDone = std::function<void(Result<Reply>, CallHold)>;

// Starts a call that reports to `done`; returns a function that cancels the
// call (safe to use at any time, a no-op once it has ended).
template <class Reply>
using CallStarter = std::function<std::function<void()>(CallDone<Reply>)>;

namespace detail {

// A call's cancel function, which exists only once the call has started,
// while a cancellation may be asked for from the moment the slot is bound.
// Either order cancels the call once.
class LateCancel {
 public:
  void request() {
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      requested_ = true;
      cancel = cancel_;
    }
    if (cancel) cancel();
  }
  void arm(std::function<void()> cancel) {
    bool requested = false;
    {
      std::lock_guard lock(mu_);
      cancel_ = cancel;
      requested = requested_;
    }
    if (requested && cancel) cancel();
  }

 private:
  std::mutex mu_;
  bool requested_ = false;
  std::function<void()> cancel_;
};

// The handler's executor counted as outstanding work, so that its io_context
// keeps running until the call's outcome is delivered. Two parties let go of
// it and the last one ends the count: the delivery, on the executor's own
// thread, and the thread that posted the delivery, once it is out of Asio's
// post. The post wakes a waiting thread of the io_context only after it has
// let go of the io_context's lock; that thread can run the delivery first,
// and were the count to end there, run could return and the io_context be
// destroyed under the wake-up still under way. Either way the count ends
// while the io_context still runs, since the count is what keeps it running.
// That holds for a run that ends when its work does: an io_context stopped
// and destroyed while a call is in flight would still be reached by its post.
class CountedWork {
 public:
  explicit CountedWork(boost::asio::any_io_executor ex)
      : work_(boost::asio::prefer(std::move(ex), boost::asio::execution::outstanding_work.tracked)) {}

  void letGo() {
    if (parties_.fetch_sub(1, std::memory_order_acq_rel) == 1) work_ = boost::asio::any_io_executor();
  }

 private:
  boost::asio::any_io_executor work_;
  std::atomic<int> parties_{2};
};

// Whether `Handler` names an executor of its own. One that does not is run
// by the system executor, on a thread of its pool.
template <class Handler, class = void>
inline constexpr bool hasOwnExecutor = true;
template <class Handler>
inline constexpr bool hasOwnExecutor<
    Handler,
    std::void_t<typename boost::asio::associated_executor<Handler>::asio_associated_executor_is_unspecialised>> = false;

// The handler of one call and what it needs until the call completes: its
// executor, and the same executor counted as outstanding work so that its
// io_context keeps running; its cancellation slot, cleared on that executor
// before the handler runs. Once the call has started, the slot is touched
// only on the executor of the handler it belongs to: a handler without one
// of its own (an operation of a parallel group, say, whose group emits on
// the slot from wherever another operation completed) keeps its slot as it
// is, for the slot's owner to replace or clear.
template <class Handler, class Reply>
struct PendingCall {
  PendingCall(Handler h, boost::asio::any_io_executor ex)
      : handler(std::move(h)),
        slot(boost::asio::get_associated_cancellation_slot(handler)),
        target(ex),
        work(std::make_shared<CountedWork>(std::move(ex))) {}

  void complete(Result<Reply> result) {
    if constexpr (hasOwnExecutor<Handler>) {
      if (slot.is_connected()) slot.clear();
    }
    auto h = std::move(handler);
    std::move(h)(std::move(result));
  }

  Handler handler;
  boost::asio::cancellation_slot slot;
  boost::asio::any_io_executor target;
  // Shared by the posted completion, which lets go of the whole call before
  // its part of the count, and the thread that posted it. Every other copy
  // of the executor ends on the executor's own thread; this one may end on
  // the posting thread, but only while the count still keeps the io_context
  // running.
  std::shared_ptr<CountedWork> work;
};

// The io_context executor under `ex`: `ex` itself, or the one a strand of it
// runs on; nullopt for other executors.
inline std::optional<boost::asio::io_context::executor_type> ioContextExecutor(const boost::asio::any_io_executor& ex) {
  using IoExecutor = boost::asio::io_context::executor_type;
  if (const auto* strand = ex.target<boost::asio::strand<IoExecutor>>()) return strand->get_inner_executor();
  if (const auto* io = ex.target<IoExecutor>()) return *io;
  return std::nullopt;
}

}  // namespace detail

// Runs the call that `start` starts as an Asio operation of signature
// void(Result<Reply>). The handler never runs inside this function: it is
// posted to its associated executor.
template <class Reply, class Token>
auto asyncCall(CallStarter<Reply> start, Token&& token) {
  return boost::asio::async_initiate<Token, void(Result<Reply>)>(
      [](auto handler, CallStarter<Reply> startCall) {
        using Handler = decltype(handler);
        auto ex = boost::asio::get_associated_executor(handler, boost::asio::system_executor());
        auto pending =
            std::make_shared<detail::PendingCall<Handler, Reply>>(std::move(handler), boost::asio::any_io_executor(ex));
        // Bound before the start: once started, the call may complete and its
        // handler run on another thread before startCall returns, and from
        // then on the slot belongs to whatever the handler does next.
        std::shared_ptr<detail::LateCancel> lateCancel;
        if (pending->slot.is_connected()) {
          lateCancel = std::make_shared<detail::LateCancel>();
          pending->slot.assign([lateCancel](boost::asio::cancellation_type) { lateCancel->request(); });
        }
        auto cancel = startCall([pending](Result<Reply> result, CallHold hold) mutable {
          // Handed on whole: gRPC destroys this function on its own thread,
          // possibly after the executor's io_context is gone, so it must no
          // longer hold anything of that executor.
          auto* call = pending.get();
          const auto io = detail::ioContextExecutor(call->target);
          auto workShare = call->work;
          auto deliver = [pending = std::move(pending), result = std::move(result), hold = std::move(hold)]() mutable {
            handoff::acquire(pending.get());
            auto work = std::move(pending->work);
            pending->complete(std::move(result));
            hold.reset();
            pending.reset();  // its executor goes while the work still counts
            work->letGo();
          };
          // The outcome and the call's hold are in `deliver` by now; the
          // handler's executor picks them up on a thread of its own.
          handoff::release(call);
          if (!io) {
            boost::asio::post(call->target, std::move(deliver));
          } else {
            // Through the io_context itself, then to the handler's executor
            // from one of its own threads: no copy of a strand is made or
            // destroyed here, where the last one could outlive its io_context.
            boost::asio::post(*io, [call, deliver = std::move(deliver)]() mutable {
              boost::asio::dispatch(call->target, std::move(deliver));
            });
          }
          workShare->letGo();
        });
        if (lateCancel) lateCancel->arm(std::move(cancel));
      },
      token, std::move(start));
}

}  // namespace orvik::apisdk
