/*
 * Builds the generic client for each service other than Box by moving the given connection pointer
 * into it. Nothing is sent and no stub is made here; that waits for each `call` or `stream`.
 */
#include "apisdk/service_clients.hpp"

namespace orvik::apisdk {

UserManagerClient NewUserManagerClient(std::shared_ptr<Connection> conn) { return UserManagerClient(std::move(conn)); }

// ServiceClient's constructor is explicit, so a bare connection pointer never turns into a client
// by itself and the return has to name the type.
EndDeviceServiceClient NewEndDeviceServiceClient(std::shared_ptr<Connection> conn) {
  return EndDeviceServiceClient(std::move(conn));
}

PermissionManagerClient NewPermissionManagerClient(std::shared_ptr<Connection> conn) {
  return PermissionManagerClient(std::move(conn));
}

PeripheralDeviceServiceClient NewPeripheralDeviceServiceClient(std::shared_ptr<Connection> conn) {
  return PeripheralDeviceServiceClient(std::move(conn));
}

FileTransferServiceClient NewFileTransferServiceClient(std::shared_ptr<Connection> conn) {
  return FileTransferServiceClient(std::move(conn));
}

PackageManagerClient NewPackageManagerClient(std::shared_ptr<Connection> conn) {
  return PackageManagerClient(std::move(conn));
}

AccessControlerServiceClient NewAccessControlerServiceClient(std::shared_ptr<Connection> conn) {
  return AccessControlerServiceClient(std::move(conn));
}

BtrfsUtilClient NewBtrfsUtilClient(std::shared_ptr<Connection> conn) { return BtrfsUtilClient(std::move(conn)); }

DirMonitorClient NewDirMonitorClient(std::shared_ptr<Connection> conn) { return DirMonitorClient(std::move(conn)); }

MessageServiceClient NewMessageServiceClient(std::shared_ptr<Connection> conn) {
  return MessageServiceClient(std::move(conn));
}

TvOSClient NewTvOSClient(std::shared_ptr<Connection> conn) { return TvOSClient(std::move(conn)); }

// A further service follows the same form, and also needs its alias and declaration in the header
// and a member with its initialiser in APIGateway.
VersionInfoServiceClient NewVersionInfoServiceClient(std::shared_ptr<Connection> conn) {
  return VersionInfoServiceClient(std::move(conn));
}

}  // namespace orvik::apisdk
