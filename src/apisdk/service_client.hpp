// The calling convention shared by every device-API client: a unary call and
// a server-streaming call over a generated stub, under the caller's Context,
// with results as orvik::Result. Unary calls go through gRPC's callback API
// and complete as Asio operations; the waiting form is built on them.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/sync_stream.h>

#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>

#include "apisdk/async_call.hpp"
#include "apisdk/connection.hpp"
#include "apisdk/handoff.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orvik::apisdk {

// The replies of one server-streaming call, read in order with Recv.
template <class Reply>
class ReplyStream {
 public:
  ReplyStream(ReplyStream&&) noexcept = default;
  ReplyStream& operator=(ReplyStream&&) noexcept = default;
  // Abandoning a stream before its end cancels the call.
  ~ReplyStream() {
    if (state_ && !state_->done) {
      state_->call.TryCancel();
      state_->reader->Finish();
    }
  }

  // The next reply; std::nullopt once the server has ended the stream; the
  // call's error when it failed. After the end or an error, every further Recv
  // returns the same outcome again.
  Result<std::optional<Reply>> Recv() {
    if (!state_->done) {
      Reply reply;
      if (state_->reader->Read(&reply)) return std::optional<Reply>(std::move(reply));
      state_->done = true;
      state_->end = state_->scope->error(state_->reader->Finish());
    }
    if (state_->end) return state_->end;
    return std::optional<Reply>();
  }

 private:
  template <class>
  friend class ServiceClient;

  // Members in this order so that the reader goes before the scope, the
  // scope before the ClientContext it watches, and the channel after it (as
  // in a unary call, see UnaryCall).
  struct State {
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext call;
    std::unique_ptr<CallScope> scope;
    std::unique_ptr<grpc::ClientReader<Reply>> reader;
    bool done = false;
    Error end;
  };
  explicit ReplyStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
  std::unique_ptr<State> state_;
};

// A client of one device-API service: holds only the shared connection and
// makes a stub for each call, so that a closed gateway really lets go of its
// channel. Safe to use from several threads at once.
template <class Service>
class ServiceClient {
 public:
  using Stub = typename Service::Stub;

  explicit ServiceClient(std::shared_ptr<Connection> conn) : conn_(std::move(conn)) {}

  // A unary method of the callback API, for instance
  // &BoxService::Stub::async::Shutdown.
  template <class Request, class Reply>
  using AsyncMethod = void (Stub::async::*)(grpc::ClientContext*, const Request*, Reply*,
                                            std::function<void(grpc::Status)>);

  // One unary call of `method` as an Asio operation of signature
  // void(Result<Reply>): the reply, or the call's status error. Cancelling
  // `ctx`, closing the gateway or cancelling the operation cancels the call.
  template <class Request, class Reply, class Token>
  auto call(const Context& ctx, AsyncMethod<Request, Reply> method, const Request& request, Token&& token) const {
    return asyncCall<Reply>(starter(ctx, method, request), std::forward<Token>(token));
  }

  // The same call, waiting for its outcome: for callers off the I/O threads.
  template <class Request, class Reply>
  Result<Reply> call(const Context& ctx, AsyncMethod<Request, Reply> method, const Request& request) const {
    std::promise<std::pair<Result<Reply>, CallHold>> outcome;
    auto done = outcome.get_future();
    starter(ctx, method, request)([&outcome](Result<Reply> r, CallHold hold) {
      outcome.set_value({std::move(r), std::move(hold)});
    });
    return done.get().first;
  }

  // Opens a server-streaming call of `method` (for instance
  // &DirMonitor::Stub::FindNewStream) and sends its one request. Errors of the
  // call itself show on the stream's Recv. Cancelling `ctx` cancels the call.
  template <class Request, class Reply>
  Result<ReplyStream<Reply>> stream(const Context& ctx,
                                    std::unique_ptr<grpc::ClientReader<Reply>> (Stub::*method)(grpc::ClientContext*,
                                                                                               const Request&),
                                    const Request& request) const {
    auto state = std::make_unique<typename ReplyStream<Reply>::State>();
    auto scope = CallScope::open(conn_, ctx, state->call);
    if (!scope) return scope.error();
    state->scope = std::move(*scope);
    state->channel = state->scope->channel();
    auto stub = Service::NewStub(state->channel);
    state->reader = ((*stub).*method)(&state->call, request);
    return ReplyStream<Reply>(std::move(state));
  }

 private:
  // One unary call in flight. Members in this order so that the scope goes
  // before the ClientContext it watches, and the channel after it: the
  // ClientContext drops its reference to the channel in the library's own
  // copy of shared_ptr, which tells ThreadSanitizer nothing, so the last
  // reference ends here, where the count's order is seen.
  template <class Request, class Reply>
  struct UnaryCall {
    std::shared_ptr<grpc::Channel> channel;
    grpc::ClientContext context;
    std::unique_ptr<CallScope> scope;
    std::unique_ptr<Stub> stub;
    Request request;
    Reply reply;
  };

  template <class Request, class Reply>
  CallStarter<Reply> starter(const Context& ctx, AsyncMethod<Request, Reply> method, const Request& request) const {
    return [conn = conn_, ctx, method, request](CallDone<Reply> done) -> std::function<void()> {
      std::shared_ptr<UnaryCall<Request, Reply>> call;
      {
        // gRPC's thread reads the context and fills the reply before it
        // runs our callback, so before any hand-off of ours can reach it.
        handoff::Unobserved ownedByGrpc;
        call = std::make_shared<UnaryCall<Request, Reply>>();
      }
      auto scope = CallScope::open(conn, ctx, call->context);
      if (!scope) {
        done(scope.error(), nullptr);
        return {};
      }
      call->scope = std::move(*scope);
      call->channel = call->scope->channel();
      call->stub = Service::NewStub(call->channel);
      call->request = request;
      std::weak_ptr<UnaryCall<Request, Reply>> weak = call;
      // The call object travels with gRPC's callback and is handed on with
      // the outcome, to end off gRPC's thread.
      auto* raw = call.get();
      std::function<void(grpc::Status)> onStatus = [call = std::move(call),
                                                    done = std::move(done)](grpc::Status status) mutable {
        handoff::acquire(call.get());
        Error err = call->scope->error(status);
        Result<Reply> outcome = err ? Result<Reply>(std::move(err)) : Result<Reply>(std::move(call->reply));
        done(std::move(outcome), std::move(call));
      };
      // Everything of the call, this callback and what its `done` holds is
      // written by now; gRPC's thread reads it once the call ends.
      handoff::release(raw);
      {
        // gRPC copies the callback into records of its own here, after the
        // release; its thread then reads that copy before the acquire.
        handoff::Unobserved startedByGrpc;
        (raw->stub->async()->*method)(&raw->context, &raw->request, &raw->reply, std::move(onStatus));
      }
      return [weak] {
        if (auto live = weak.lock()) live->scope->cancel();
      };
    };
  }

  std::shared_ptr<Connection> conn_;
};

}  // namespace orvik::apisdk
