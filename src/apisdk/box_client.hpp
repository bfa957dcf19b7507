// Client of the appliance's Box service.
#pragma once

#include <google/protobuf/empty.pb.h>

#include <memory>
#include <utility>

#include "apisdk/service_client.hpp"
#include "common/box.grpc.pb.h"

namespace orvik::apisdk {

namespace common = ::cloud::orvik::apis::common;
using Empty = ::google::protobuf::Empty;

// One method per method of "cloud.orvik.apis.common.BoxService", in the
// schema's order. Each sends one unary call under the caller's context and
// returns the reply or the call's status error, unchanged; nothing is retried.
// The forms without a completion token wait for the reply.
class BoxServiceClient : public ServiceClient<common::BoxService> {
 public:
  using ServiceClient::ServiceClient;

  // A Result holds the reply or an error, so test it before reading the reply.
  Result<common::BoxInfo> QueryInfo(const Context& ctx, const Empty& request) const;
  // Success carries an Empty, so the Result's error state is the whole answer. An error does not
  // prove that the appliance left its setting alone: a connection closed before the call and one
  // closed while it is in flight both read as the closing error.
  Result<Empty> ChangeDisplayName(const Context& ctx, const common::ChangeDisplayNameRequest& request) const;
  Result<Empty> ChangePowerLed(const Context& ctx, const common::ChangePowerLedRequest& request) const;
  Result<Empty> ChangeTimeZone(const Context& ctx, const common::ChangeTimeZoneRequest& request) const;
  Result<common::GetTimeZoneResponse> GetTimeZone(const Context& ctx, const Empty& request) const;
  Result<Empty> SetBootOption(const Context& ctx, const common::BootOption& request) const;
  // Ending ctx cancels the wait and the RPC, but gRPC does not undo what the server has already
  // done with the request.
  Result<Empty> Shutdown(const Context& ctx, const common::ShutdownRequest& request) const;
  Result<common::DisksInfo> QueryDisksInfo(const Context& ctx, const Empty& request) const;
  Result<common::ChangeDataDisksPasswordResponse> ChangeDataDisksPassword(
      const Context& ctx, const common::ChangeDataDisksPasswordRequest& request) const;

  // The same calls as Asio operations of signature void(Result<Reply>), for
  // instance co_await box.QueryInfo(ctx, {}, asio::use_awaitable).
  template <class Token>
  auto QueryInfo(const Context& ctx, const Empty& request, Token&& token) const {
    // The third argument selects this overload over the blocking one. Just Token is deduced, while
    // the request type is fixed, which is why {} works as the request. The return type follows
    // from the token, for instance an awaitable for use_awaitable or a future for use_future.
    return call(ctx, &Stub::async::QueryInfo, request, std::forward<Token>(token));
  }
  template <class Token>
  auto ChangeDisplayName(const Context& ctx, const common::ChangeDisplayNameRequest& request, Token&& token) const {
    // A failed call does not throw out of co_await: the completion signature has no leading
    // error_code or exception_ptr, so the error arrives inside the Result and must be checked
    // there.
    return call(ctx, &Stub::async::ChangeDisplayName, request, std::forward<Token>(token));
  }
  template <class Token>
  auto ChangePowerLed(const Context& ctx, const common::ChangePowerLedRequest& request, Token&& token) const {
    return call(ctx, &Stub::async::ChangePowerLed, request, std::forward<Token>(token));
  }
  template <class Token>
  auto ChangeTimeZone(const Context& ctx, const common::ChangeTimeZoneRequest& request, Token&& token) const {
    return call(ctx, &Stub::async::ChangeTimeZone, request, std::forward<Token>(token));
  }
  template <class Token>
  auto GetTimeZone(const Context& ctx, const Empty& request, Token&& token) const {
    return call(ctx, &Stub::async::GetTimeZone, request, std::forward<Token>(token));
  }
  template <class Token>
  auto SetBootOption(const Context& ctx, const common::BootOption& request, Token&& token) const {
    return call(ctx, &Stub::async::SetBootOption, request, std::forward<Token>(token));
  }
  template <class Token>
  auto Shutdown(const Context& ctx, const common::ShutdownRequest& request, Token&& token) const {
    // Asio cancellation of the operation ends the RPC in the same way as ctx does, and likewise
    // takes nothing back on the appliance.
    return call(ctx, &Stub::async::Shutdown, request, std::forward<Token>(token));
  }
  template <class Token>
  auto QueryDisksInfo(const Context& ctx, const Empty& request, Token&& token) const {
    return call(ctx, &Stub::async::QueryDisksInfo, request, std::forward<Token>(token));
  }
  template <class Token>
  auto ChangeDataDisksPassword(const Context& ctx, const common::ChangeDataDisksPasswordRequest& request,
                               Token&& token) const {
    // Forwarding keeps an rvalue token an rvalue, so a completion handler that can be moved but
    // not copied works as a token.
    return call(ctx, &Stub::async::ChangeDataDisksPassword, request, std::forward<Token>(token));
  }
};

// Pass a copy of the pointer to go on sharing the connection with other service clients; a
// moved-in pointer is left null for the caller.
BoxServiceClient NewBoxServiceClient(std::shared_ptr<Connection> conn);

}  // namespace orvik::apisdk
