/*
 * Sends each blocking Box call through the call helper that BoxServiceClient inherits from
 * ServiceClient. A method adds just two things: the pointer to the generated stub method, which
 * decides the RPC, and the return type, which must match that RPC's reply. These are the same
 * async stub methods that the token forms in the header pass, so both forms of a method reach the
 * same RPC.
 */
#include "apisdk/box_client.hpp"

namespace orvik::apisdk {

// The generated async class overloads each method name, once for a callback and once for a
// reactor, so &Stub::async::QueryInfo has no type by itself; the parameter type of call picks the
// overload.
Result<common::BoxInfo> BoxServiceClient::QueryInfo(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::async::QueryInfo, request);
}

Result<Empty> BoxServiceClient::ChangeDisplayName(const Context& ctx,
                                                  const common::ChangeDisplayNameRequest& request) const {
  return call(ctx, &Stub::async::ChangeDisplayName, request);
}

Result<Empty> BoxServiceClient::ChangePowerLed(const Context& ctx, const common::ChangePowerLedRequest& request) const {
  return call(ctx, &Stub::async::ChangePowerLed, request);
}

Result<Empty> BoxServiceClient::ChangeTimeZone(const Context& ctx, const common::ChangeTimeZoneRequest& request) const {
  return call(ctx, &Stub::async::ChangeTimeZone, request);
}

Result<common::GetTimeZoneResponse> BoxServiceClient::GetTimeZone(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::async::GetTimeZone, request);
}

Result<Empty> BoxServiceClient::SetBootOption(const Context& ctx, const common::BootOption& request) const {
  return call(ctx, &Stub::async::SetBootOption, request);
}

Result<Empty> BoxServiceClient::Shutdown(const Context& ctx, const common::ShutdownRequest& request) const {
  return call(ctx, &Stub::async::Shutdown, request);
}

Result<common::DisksInfo> BoxServiceClient::QueryDisksInfo(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::async::QueryDisksInfo, request);
}

Result<common::ChangeDataDisksPasswordResponse> BoxServiceClient::ChangeDataDisksPassword(
    const Context& ctx, const common::ChangeDataDisksPasswordRequest& request) const {
  return call(ctx, &Stub::async::ChangeDataDisksPassword, request);
}

// Takes the pointer by value and moves it on, so the client holds its own share of the connection.
BoxServiceClient NewBoxServiceClient(std::shared_ptr<Connection> conn) { return BoxServiceClient(std::move(conn)); }

}  // namespace orvik::apisdk
