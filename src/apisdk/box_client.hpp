// Client of the appliance's Box service.
#pragma once

#include <google/protobuf/empty.pb.h>

#include <memory>

#include "apisdk/service_client.hpp"
#include "common/box.grpc.pb.h"

namespace orvik::apisdk {

namespace common = ::cloud::orvik::apis::common;
using Empty = ::google::protobuf::Empty;

// One method per method of "cloud.orvik.apis.common.BoxService", in the
// schema's order. Each sends one unary call under the caller's context and
// returns the reply or the call's status error, unchanged; nothing is retried.
class BoxServiceClient : public ServiceClient<common::BoxService> {
 public:
  using ServiceClient::ServiceClient;

  Result<common::BoxInfo> QueryInfo(const Context& ctx, const Empty& request) const;
  Result<Empty> ChangeDisplayName(const Context& ctx, const common::ChangeDisplayNameRequest& request) const;
  Result<Empty> ChangePowerLed(const Context& ctx, const common::ChangePowerLedRequest& request) const;
  Result<Empty> ChangeTimeZone(const Context& ctx, const common::ChangeTimeZoneRequest& request) const;
  Result<common::GetTimeZoneResponse> GetTimeZone(const Context& ctx, const Empty& request) const;
  Result<Empty> SetBootOption(const Context& ctx, const common::BootOption& request) const;
  Result<Empty> Shutdown(const Context& ctx, const common::ShutdownRequest& request) const;
  Result<common::DisksInfo> QueryDisksInfo(const Context& ctx, const Empty& request) const;
  Result<common::ChangeDataDisksPasswordResponse> ChangeDataDisksPassword(
      const Context& ctx, const common::ChangeDataDisksPasswordRequest& request) const;
};

BoxServiceClient NewBoxServiceClient(std::shared_ptr<Connection> conn);

}  // namespace orvik::apisdk
