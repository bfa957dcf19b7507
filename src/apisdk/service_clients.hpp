// Clients of the twelve device-API services besides Box. Each is the generic
// client over its generated stub: `call` for unary methods and `stream` for
// server-streaming ones, for instance
//   gateway.DirMonitor.call(ctx, &sys::DirMonitor::Stub::async::FindNew, request)
//   gateway.DirMonitor.stream(ctx, &sys::DirMonitor::Stub::FindNewStream, request)
#pragma once

#include <memory>

#include "apisdk/service_client.hpp"
#include "common/end_device.grpc.pb.h"
#include "common/filetrans.grpc.pb.h"
#include "common/message.grpc.pb.h"
#include "common/peripheral_device.grpc.pb.h"
#include "common/security_context.grpc.pb.h"
#include "common/users.grpc.pb.h"
#include "sys/btrfs.grpc.pb.h"
#include "sys/dirmon.grpc.pb.h"
#include "sys/ingress.grpc.pb.h"
#include "sys/package_manager.grpc.pb.h"
#include "sys/tvos.grpc.pb.h"
#include "sys/version.grpc.pb.h"

namespace orvik::apisdk {

namespace common = ::cloud::orvik::apis::common;
namespace sys = ::cloud::orvik::apis::sys;

using UserManagerClient = ServiceClient<common::UserManager>;
using EndDeviceServiceClient = ServiceClient<common::EndDeviceService>;
using PermissionManagerClient = ServiceClient<common::PermissionManager>;
using PeripheralDeviceServiceClient = ServiceClient<common::PeripheralDeviceService>;
using FileTransferServiceClient = ServiceClient<common::FileTransferService>;
using PackageManagerClient = ServiceClient<sys::PackageManager>;
using AccessControlerServiceClient = ServiceClient<sys::AccessControlerService>;
using BtrfsUtilClient = ServiceClient<sys::BtrfsUtil>;
using DirMonitorClient = ServiceClient<sys::DirMonitor>;
using MessageServiceClient = ServiceClient<common::MessageService>;
using TvOSClient = ServiceClient<sys::TvOS>;
using VersionInfoServiceClient = ServiceClient<sys::VersionInfoService>;

// Takes the pointer by value: a caller that passes a copy keeps its own reference, as APIGateway
// does with conn_, and one that moves gives it up. The pointer is stored without a check.
UserManagerClient NewUserManagerClient(std::shared_ptr<Connection> conn);
EndDeviceServiceClient NewEndDeviceServiceClient(std::shared_ptr<Connection> conn);
// The returned client initialises a const member of APIGateway directly, and copies of a client
// share the same connection.
PermissionManagerClient NewPermissionManagerClient(std::shared_ptr<Connection> conn);
PeripheralDeviceServiceClient NewPeripheralDeviceServiceClient(std::shared_ptr<Connection> conn);
FileTransferServiceClient NewFileTransferServiceClient(std::shared_ptr<Connection> conn);
// Each alias is a type of its own, so handing this client a method pointer from another service's
// stub does not compile.
PackageManagerClient NewPackageManagerClient(std::shared_ptr<Connection> conn);
AccessControlerServiceClient NewAccessControlerServiceClient(std::shared_ptr<Connection> conn);
BtrfsUtilClient NewBtrfsUtilClient(std::shared_ptr<Connection> conn);
// A stream opened through this client keeps its own call state and channel reference, so it does
// not refer back to the client object. Dropping it before its end cancels the call.
DirMonitorClient NewDirMonitorClient(std::shared_ptr<Connection> conn);
MessageServiceClient NewMessageServiceClient(std::shared_ptr<Connection> conn);
TvOSClient NewTvOSClient(std::shared_ptr<Connection> conn);
// The starter of a unary call likewise copies the connection pointer, the context and the request,
// so an asynchronous call in flight depends neither on the client nor on the caller's request
// object.
VersionInfoServiceClient NewVersionInfoServiceClient(std::shared_ptr<Connection> conn);

}  // namespace orvik::apisdk
