// Command line of orvik-box-sim.
#pragma once

#include <grpcpp/support/status.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace orvik::boxsim {

// A fault injected into every call of one method.
struct Fault {
  std::optional<grpc::Status> failure;  // answer this status instead of serving
  std::chrono::milliseconds delay{0};   // wait this long before answering
};

struct SimOptions {
  std::string listen;  // "unix:///path" or "host:port"
  bool insecure = false;
  std::string cert, key, ca;  // server certificate and key; CA for client certificates
  bool powerLed = true;
  int streamCount = 3;  // messages of each server-streaming reply
  std::string readyFile;
  // Keyed by "Method" or "Service/Method" (short service name).
  std::map<std::string, Fault> faults;
};

extern const char* const kUsage;

Result<SimOptions> parseOptions(const std::vector<std::string>& args);

}  // namespace orvik::boxsim
