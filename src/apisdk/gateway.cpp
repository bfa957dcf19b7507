/*
 * Opens a gateway in two steps, credentials and then the dial, and gives its service clients
 * shared ownership of the one connection that results.
 */
#include "apisdk/gateway.hpp"

namespace orvik::apisdk {

// conn_ is declared before the clients, so it is already set when each of them copies it; moving
// it into one of them would leave the later ones with null.
APIGateway::APIGateway(std::shared_ptr<Connection> conn, CredOption cred)
    : conn_(std::move(conn)),
      cred_(std::move(cred)),
      Box(NewBoxServiceClient(conn_)),
      Users(NewUserManagerClient(conn_)),
      Devices(NewEndDeviceServiceClient(conn_)),
      Permisions(NewPermissionManagerClient(conn_)),
      PeripheralDevice(NewPeripheralDeviceServiceClient(conn_)),
      FileTransfer(NewFileTransferServiceClient(conn_)),
      PkgManager(NewPackageManagerClient(conn_)),
      AccessControler(NewAccessControlerServiceClient(conn_)),
      Btrfs(NewBtrfsUtilClient(conn_)),
      DirMonitor(NewDirMonitorClient(conn_)),
      Message(NewMessageServiceClient(conn_)),
      TvOS(NewTvOSClient(conn_)),
      Version(NewVersionInfoServiceClient(conn_)) {}

Error APIGateway::Close() { return conn_->close(); }

Result<std::unique_ptr<APIGateway>> NewAPIGateway(const Context& ctx, const GatewayOptions& options) {
  auto cred = BuildClientCredOption(options.caCrt, options.appKey, options.appCrt);
  if (!cred) return cred.error();
  auto conn = dialConn(ctx, *cred, options.dial);
  if (!conn) return conn.error();
  // dialConn took the credentials by const reference, so they are still whole here and can be
  // moved into the gateway.
  return std::make_unique<APIGateway>(std::move(*conn), std::move(*cred));
}

}  // namespace orvik::apisdk
