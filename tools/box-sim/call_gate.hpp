// What every served call passes first: a line in the call log, then any
// injected delay or failure.
#pragma once

#include <google/protobuf/message.h>
#include <grpcpp/server_context.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "options.hpp"

namespace orvik::boxsim {

class CallGate {
 public:
  CallGate(std::map<std::string, Fault> faults, std::FILE* log);

  // Logs the call of `fullMethod` ("/package.Service/Method") with its
  // request as one JSON line, then applies the method's fault. OK means:
  // serve the call.
  grpc::Status enter(grpc::ServerContext& ctx, std::string_view fullMethod, const google::protobuf::Message& request);

 private:
  const Fault* faultFor(std::string_view fullMethod) const;
  void log(std::string_view fullMethod, const google::protobuf::Message& request);

  std::map<std::string, Fault> faults_;
  std::mutex logMu_;
  std::FILE* log_;
};

}  // namespace orvik::boxsim
