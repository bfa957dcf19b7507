// The one gRPC connection to the gateway that every service client shares,
// and the bookkeeping that lets Close end it for all of them.
#pragma once

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>

#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/context.hpp"
#include "base/error.hpp"

namespace orvik::apisdk {

namespace detail {
struct LiveCall;
}

class CallScope;

// What the connection's channel can do now, as gRPC reports it: idle (it
// connects on the next call), connecting, ready, in transient failure
// (waiting to try again), shut down; or closed by close().
enum class ChannelState { idle, connecting, ready, transientFailure, shutdown, closed };

class Connection {
 public:
  explicit Connection(std::shared_ptr<grpc::Channel> channel);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Ends the connection for every client: calls in flight are cancelled, later
  // calls fail at once, and the channel is released once the last call has
  // let go of it. No error the first time; the closing error after that.
  Error close();

  bool closed() const;
  // The channel's state, read without starting a connect attempt. Any
  // thread; does not block.
  ChannelState state() const;

 private:
  friend class CallScope;
  std::shared_ptr<grpc::Channel> channel_;  // null once closed
  mutable std::mutex mu_;
  std::unordered_set<std::shared_ptr<detail::LiveCall>> live_;
};

// What one call needs around the gRPC call itself: the channel, cancellation
// of the call when the caller's context or the connection ends, and the error
// that the call's final status stands for. Lives exactly as long as the call's
// ClientContext is in use, and must be destroyed before it.
class CallScope {
 public:
  // Fails at once with the closing error on a closed connection, or with a
  // Canceled error when `ctx` already ended; nothing goes on the wire then.
  static Result<std::unique_ptr<CallScope>> open(std::shared_ptr<Connection> conn, const Context& ctx,
                                                 grpc::ClientContext& call);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  const std::shared_ptr<grpc::Channel>& channel() const { return channel_; }

  // Cancels the call if it is still in flight. Any thread.
  void cancel() const;

  // The error for the call's final status; a cancellation caused by Close or
  // by the caller's context reads as such, by whichever came first. No error
  // for OK.
  Error error(const grpc::Status& status) const;

 private:
  CallScope(std::shared_ptr<Connection> conn, Context ctx, std::shared_ptr<grpc::Channel> channel,
            std::shared_ptr<detail::LiveCall> live);
  std::shared_ptr<Connection> conn_;
  Context ctx_;
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<detail::LiveCall> live_;
  CancelRegistration onCancel_;
};

}  // namespace orvik::apisdk
