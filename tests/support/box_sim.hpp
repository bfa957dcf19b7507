// Test fixture: a real orvik-box-sim process on a temporary unix socket with
// fresh throwaway certificates (or on 127.0.0.1 in plain text).
//
//   auto sim = BoxSim::start({.args = {"--power-led", "off"}});
//   ASSERT_TRUE(sim) << sim.error().message();
//   auto gw = apisdk::NewAPIGateway(ctx, (*sim)->gatewayOptions());
//   ... (*sim)->calls() ...   // one JSON line per call the sim received
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apisdk/gateway.hpp"
#include "base/error.hpp"
#include "support/child_process.hpp"

namespace orvik::testsupport {

struct BoxSimOptions {
  // Plain text on 127.0.0.1 (a port the sim picks) instead of a unix socket
  // with mutual TLS.
  bool insecure = false;
  // The sim presents a gateway certificate signed by a CA the client does not
  // trust (its own client CA is still the client's).
  bool untrustedGateway = false;
  // Further flags for orvik-box-sim: --fail M=CODE[:TEXT], --delay M=MS,
  // --power-led on|off, --stream-count N.
  std::vector<std::string> args = {};
};

class BoxSim {
 public:
  // Makes the directory and certificates, launches the sim and waits until it
  // serves.
  static Result<std::unique_ptr<BoxSim>> start(BoxSimOptions options = {});
  // Makes the directory and certificates only; launch() starts the sim later
  // (for instance to test a dial that waits for the socket to appear).
  static Result<std::unique_ptr<BoxSim>> prepare(BoxSimOptions options = {});

  // Starts the sim and waits (10 s at most) until it serves. The process is
  // killed if the calling thread ends first, so launch from a thread that
  // outlives the sim.
  Error launch();
  // Stops the sim with SIGTERM and waits for it; an error unless it exited 0.
  Error stop();
  // Stops the sim and removes the directory.
  ~BoxSim();
  BoxSim(const BoxSim&) = delete;
  BoxSim& operator=(const BoxSim&) = delete;

  // gRPC target: "unix:///<dir>/box.sock", or "127.0.0.1:<port>" once launched
  // with `insecure`.
  const std::string& target() const { return target_; }
  // Holds box.crt (the CA the client trusts), app.crt and app.key.
  const std::filesystem::path& certDir() const { return certDir_; }
  // Certificate files and target for NewAPIGateway, with a short reconnect
  // backoff so that tests don't wait on gRPC's standard one.
  apisdk::GatewayOptions gatewayOptions() const;

  // The JSON lines the sim wrote so far, one per call received:
  // {"method":"/cloud.orvik.apis.common.BoxService/Shutdown","request":{...}}
  std::vector<std::string> calls() const;
  // What the sim wrote to standard error, for failure messages.
  std::string log() const;

 private:
  BoxSim(BoxSimOptions options, std::filesystem::path dir);
  Error makeCertificates() const;

  BoxSimOptions options_;
  std::filesystem::path dir_;
  std::filesystem::path certDir_;
  std::string target_;
  std::unique_ptr<ChildProcess> process_;  // while launched
};

}  // namespace orvik::testsupport
