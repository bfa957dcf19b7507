#include "apisdk/connection.hpp"

#include <vector>

#include "apisdk/status.hpp"

namespace orvik::apisdk {
namespace detail {

// A call's ClientContext, cancellable from other threads only while the call
// owns it: cancellers and the call's end meet under one lock, so a cancel can
// never reach a ClientContext that is already gone. Remembers which cancel
// came first, which is what a cancelled call reports: a stop cancels its
// callers' contexts and then closes the connection.
struct LiveCall {
  enum class Cause { none, context, close };
  std::mutex mu;
  grpc::ClientContext* call;
  Cause firstCancel = Cause::none;

  void cancel(Cause cause) {
    std::lock_guard lock(mu);
    if (firstCancel == Cause::none) firstCancel = cause;  // none: a cancel of no cause of ours
    if (call) call->TryCancel();
  }
  Cause cancelledBy() {
    std::lock_guard lock(mu);
    return firstCancel;
  }
  void release() {
    std::lock_guard lock(mu);
    call = nullptr;
  }
};

}  // namespace detail

Connection::Connection(std::shared_ptr<grpc::Channel> channel) : channel_(std::move(channel)) {}

Error Connection::close() {
  std::vector<std::shared_ptr<detail::LiveCall>> inFlight;
  {
    std::lock_guard lock(mu_);
    if (!channel_) return closingError();
    channel_.reset();
    inFlight.assign(live_.begin(), live_.end());
  }
  for (auto& call : inFlight) call->cancel(detail::LiveCall::Cause::close);
  return Error();
}

bool Connection::closed() const {
  std::lock_guard lock(mu_);
  return channel_ == nullptr;
}

ChannelState Connection::state() const {
  std::shared_ptr<grpc::Channel> channel;
  {
    std::lock_guard lock(mu_);
    channel = channel_;
  }
  if (!channel) return ChannelState::closed;
  switch (channel->GetState(/*try_to_connect=*/false)) {
    case GRPC_CHANNEL_IDLE:
      return ChannelState::idle;
    case GRPC_CHANNEL_CONNECTING:
      return ChannelState::connecting;
    case GRPC_CHANNEL_READY:
      return ChannelState::ready;
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return ChannelState::transientFailure;
    case GRPC_CHANNEL_SHUTDOWN:
      break;
  }
  return ChannelState::shutdown;
}

Result<std::unique_ptr<CallScope>> CallScope::open(std::shared_ptr<Connection> conn, const Context& ctx,
                                                   grpc::ClientContext& call) {
  auto live = std::make_shared<detail::LiveCall>();
  live->call = &call;
  std::shared_ptr<grpc::Channel> channel;
  {
    std::lock_guard lock(conn->mu_);
    if (!conn->channel_) return closingError();
    if (ctx.cancelled()) return statusError(grpc::StatusCode::CANCELLED, kContextCanceled);
    channel = conn->channel_;
    conn->live_.insert(live);
  }
  return std::unique_ptr<CallScope>(new CallScope(std::move(conn), ctx, std::move(channel), std::move(live)));
}

CallScope::CallScope(std::shared_ptr<Connection> conn, Context ctx, std::shared_ptr<grpc::Channel> channel,
                     std::shared_ptr<detail::LiveCall> live)
    : conn_(std::move(conn)), ctx_(std::move(ctx)), channel_(std::move(channel)), live_(std::move(live)) {
  onCancel_ = ctx_.onCancel([call = live_] { call->cancel(detail::LiveCall::Cause::context); });
}

CallScope::~CallScope() {
  onCancel_ = CancelRegistration();
  live_->release();
  std::lock_guard lock(conn_->mu_);
  conn_->live_.erase(live_);
}

void CallScope::cancel() const { live_->cancel(detail::LiveCall::Cause::none); }

Error CallScope::error(const grpc::Status& status) const {
  if (status.error_code() == grpc::StatusCode::CANCELLED) {
    // The cancel that came first names the cause; a call that gRPC ended as
    // cancelled without one of ours reads as before.
    switch (live_->cancelledBy()) {
      case detail::LiveCall::Cause::context:
        return statusError(grpc::StatusCode::CANCELLED, kContextCanceled);
      case detail::LiveCall::Cause::close:
        return closingError();
      case detail::LiveCall::Cause::none:
        break;
    }
    if (conn_->closed()) return closingError();
    if (ctx_.cancelled()) return statusError(grpc::StatusCode::CANCELLED, kContextCanceled);
  }
  return statusError(status);
}

}  // namespace orvik::apisdk
