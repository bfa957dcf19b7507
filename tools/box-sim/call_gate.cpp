/*
 * Logs each incoming call as one JSON line and then applies the fault configured for its method,
 * if there is one. Logging comes first, so calls that are later failed or cancelled are recorded
 * too.
 */
#include "call_gate.hpp"

#include <google/protobuf/util/json_util.h>

#include <thread>

namespace orvik::boxsim {

CallGate::CallGate(std::map<std::string, Fault> faults, std::FILE* log) : faults_(std::move(faults)), log_(log) {}

grpc::Status CallGate::enter(grpc::ServerContext& ctx, std::string_view fullMethod,
                             const google::protobuf::Message& request) {
  log(fullMethod, request);
  const Fault* fault = faultFor(fullMethod);
  if (!fault) return grpc::Status::OK;
  // Sleep in slices so that a call cancelled by its client ends promptly.
  auto until = std::chrono::steady_clock::now() + fault->delay;
  // A zero delay skips the loop. Cancellation is checked before each slice, and it wins over the
  // configured failure.
  while (std::chrono::steady_clock::now() < until) {
    if (ctx.IsCancelled()) return grpc::Status(grpc::StatusCode::CANCELLED, "cancelled by the client");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A fault without a failure only delays the call, which then goes ahead as OK.
  return fault->failure.value_or(grpc::Status::OK);
}

const Fault* CallGate::faultFor(std::string_view fullMethod) const {
  // "/pkg.Service/Method" -> "Service/Method" and "Method".
  auto slash = fullMethod.rfind('/');
  std::string_view method = fullMethod.substr(slash + 1);
  std::string_view qualified = fullMethod.substr(0, slash);
  std::string_view service = qualified.substr(qualified.rfind('.') + 1);
  // The qualified key is tried first, so an entry for "BoxService/QueryInfo" beats one for plain
  // "QueryInfo". The result points into faults_.
  for (const std::string& key : {std::string(service) + "/" + std::string(method), std::string(method)}) {
    if (auto it = faults_.find(key); it != faults_.end()) return &it->second;
  }
  return nullptr;
}

void CallGate::log(std::string_view fullMethod, const google::protobuf::Message& request) {
  google::protobuf::util::JsonPrintOptions opts;
  // Fields at their default value are printed as well, so a false or zero shows up in the log.
  opts.always_print_primitive_fields = true;
  opts.preserve_proto_field_names = true;
  std::string json;
  if (!google::protobuf::util::MessageToJsonString(request, &json, opts).ok()) json = "null";
  std::string line = "{\"method\":\"" + std::string(fullMethod) + "\",\"request\":" + json + "}\n";
  // The line is built before locking; write and flush share the lock, so lines from parallel calls
  // do not mix.
  std::lock_guard lock(logMu_);
  std::fwrite(line.data(), 1, line.size(), log_);
  std::fflush(log_);
}

}  // namespace orvik::boxsim
