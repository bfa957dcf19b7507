// The Box service from in-memory state. Shutdown is only recorded: the
// stand-in never touches the host's power.
#pragma once

#include <mutex>
#include <vector>

#include "call_gate.hpp"
#include "common/box.grpc.pb.h"

namespace orvik::boxsim {

namespace common = ::cloud::orvik::apis::common;
using google::protobuf::Empty;

// The synchronous gRPC server may run handlers on several threads at once, so every handler takes
// the mutex before it reads or writes the settings. A new handler should keep the same order: gate
// first, then lock.
class BoxServiceImpl final : public common::BoxService::Service {
 public:
  BoxServiceImpl(CallGate& gate, bool powerLed);

  grpc::Status QueryInfo(grpc::ServerContext* ctx, const Empty* request, common::BoxInfo* reply) override;
  grpc::Status ChangeDisplayName(grpc::ServerContext* ctx, const common::ChangeDisplayNameRequest* request,
                                 Empty* reply) override;
  grpc::Status ChangePowerLed(grpc::ServerContext* ctx, const common::ChangePowerLedRequest* request,
                              Empty* reply) override;
  grpc::Status ChangeTimeZone(grpc::ServerContext* ctx, const common::ChangeTimeZoneRequest* request,
                              Empty* reply) override;
  grpc::Status GetTimeZone(grpc::ServerContext* ctx, const Empty* request, common::GetTimeZoneResponse* reply) override;
  grpc::Status SetBootOption(grpc::ServerContext* ctx, const common::BootOption* request, Empty* reply) override;
  grpc::Status Shutdown(grpc::ServerContext* ctx, const common::ShutdownRequest* request, Empty* reply) override;
  grpc::Status QueryDisksInfo(grpc::ServerContext* ctx, const Empty* request, common::DisksInfo* reply) override;
  grpc::Status ChangeDataDisksPassword(grpc::ServerContext* ctx, const common::ChangeDataDisksPasswordRequest* request,
                                       common::ChangeDataDisksPasswordResponse* reply) override;

 private:
  // Held by reference, so the gate must outlive this service. It is called without holding mu_,
  // since it may sleep for the length of a configured delay.
  CallGate& gate_;
  // Guards all the members below it.
  std::mutex mu_;
  bool powerLed_;
  std::string displayName_ = "Orvik Box";
  std::string timeZone_ = "UTC";
  common::BootOption::BootOptionType bootOption_ = common::BootOption::BOOT_OPTION_NONE;
  std::string disksPassword_;
  // The requested actions, oldest first; recording one is the whole effect of a shutdown call.
  std::vector<common::ShutdownRequest::Action> shutdowns_;
  // Filled once by the constructor; queries copy it whole into their reply.
  common::DisksInfo disks_;
};

}  // namespace orvik::boxsim
