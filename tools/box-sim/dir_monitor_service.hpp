// The directory monitor, for the streaming code path: every reply names
// made-up files under the requested path.
#pragma once

#include "call_gate.hpp"
#include "sys/dirmon.grpc.pb.h"

namespace orvik::boxsim {

namespace sys = ::cloud::orvik::apis::sys;

class DirMonitorImpl final : public sys::DirMonitor::Service {
 public:
  // Each FindNewStream call sends `streamCount` messages, then ends.
  DirMonitorImpl(CallGate& gate, int streamCount);

  grpc::Status FindNew(grpc::ServerContext* ctx, const sys::DirMonitorFindNewRequest* request,
                       sys::DirMonitorFindNewResponse* reply) override;
  grpc::Status FindNewStream(grpc::ServerContext* ctx, const sys::DirMonitorFindNewRequest* request,
                             grpc::ServerWriter<sys::StreamDirMonitorFindNewResp>* writer) override;

 private:
  CallGate& gate_;
  int streamCount_;
};

}  // namespace orvik::boxsim
