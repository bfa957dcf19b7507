// The gateway record: the one connection to the appliance's device API and a
// client for each of the thirteen device services over it.
#pragma once

#include <memory>
#include <string>

#include "apisdk/box_client.hpp"
#include "apisdk/connection.hpp"
#include "apisdk/credentials.hpp"
#include "apisdk/dial.hpp"
#include "apisdk/service_clients.hpp"
#include "apisdk/settings.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace orvik::apisdk {

// Certificate files and dial settings of a gateway. The defaults are the
// service's fixed settings; tests point them at throwaway files and sockets.
struct GatewayOptions {
  std::string caCrt = CAPath;
  std::string appKey = APPKeyPath;
  std::string appCrt = APPCertPath;
  DialOptions dial;
};

// Filled once when opened and only read afterwards, so any number of threads
// may call its clients at once. The clients stay usable after Close, but every
// call then fails with the closing error.
class APIGateway {
 public:
  APIGateway(std::shared_ptr<Connection> conn, CredOption cred);
  APIGateway(const APIGateway&) = delete;
  APIGateway& operator=(const APIGateway&) = delete;

  // Ends the connection for all clients and cancels the calls in flight. No
  // error the first time; the closing error on every later Close.
  Error Close();

  // The connection's state, read without starting a connect attempt; closed
  // after Close. Any thread.
  ChannelState state() const { return conn_->state(); }

 private:
  std::shared_ptr<Connection> conn_;
  // Kept as the record of how the connection was made; nothing reads it later.
  CredOption cred_;

 public:
  const BoxServiceClient Box;
  const UserManagerClient Users;
  const EndDeviceServiceClient Devices;
  const PermissionManagerClient Permisions;
  const PeripheralDeviceServiceClient PeripheralDevice;
  const FileTransferServiceClient FileTransfer;
  const PackageManagerClient PkgManager;
  const AccessControlerServiceClient AccessControler;
  const BtrfsUtilClient Btrfs;
  const DirMonitorClient DirMonitor;
  const MessageServiceClient Message;
  const TvOSClient TvOS;
  const VersionInfoServiceClient Version;
};

// Builds the credentials from the certificate files (first, also when the
// address override selects plain text), then dials and waits until the
// connection is ready. `ctx` governs only the dial: cancelling it ends the
// wait with the context's error.
Result<std::unique_ptr<APIGateway>> NewAPIGateway(const Context& ctx, const GatewayOptions& options = {});

}  // namespace orvik::apisdk
