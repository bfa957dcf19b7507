#include "apisdk/box_client.hpp"

namespace orvik::apisdk {

Result<common::BoxInfo> BoxServiceClient::QueryInfo(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::QueryInfo, request);
}

Result<Empty> BoxServiceClient::ChangeDisplayName(const Context& ctx,
                                                  const common::ChangeDisplayNameRequest& request) const {
  return call(ctx, &Stub::ChangeDisplayName, request);
}

Result<Empty> BoxServiceClient::ChangePowerLed(const Context& ctx, const common::ChangePowerLedRequest& request) const {
  return call(ctx, &Stub::ChangePowerLed, request);
}

Result<Empty> BoxServiceClient::ChangeTimeZone(const Context& ctx, const common::ChangeTimeZoneRequest& request) const {
  return call(ctx, &Stub::ChangeTimeZone, request);
}

Result<common::GetTimeZoneResponse> BoxServiceClient::GetTimeZone(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::GetTimeZone, request);
}

Result<Empty> BoxServiceClient::SetBootOption(const Context& ctx, const common::BootOption& request) const {
  return call(ctx, &Stub::SetBootOption, request);
}

Result<Empty> BoxServiceClient::Shutdown(const Context& ctx, const common::ShutdownRequest& request) const {
  return call(ctx, &Stub::Shutdown, request);
}

Result<common::DisksInfo> BoxServiceClient::QueryDisksInfo(const Context& ctx, const Empty& request) const {
  return call(ctx, &Stub::QueryDisksInfo, request);
}

Result<common::ChangeDataDisksPasswordResponse> BoxServiceClient::ChangeDataDisksPassword(
    const Context& ctx, const common::ChangeDataDisksPasswordRequest& request) const {
  return call(ctx, &Stub::ChangeDataDisksPassword, request);
}

BoxServiceClient NewBoxServiceClient(std::shared_ptr<Connection> conn) { return BoxServiceClient(std::move(conn)); }

}  // namespace orvik::apisdk
