// orvik-box-sim: a stand-in for the appliance's device API, for tests and
// demos. Serves the Box service and the directory monitor over gRPC, on a unix
// socket with mutual TLS or on a TCP address in plain text.
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "box_service.hpp"
#include "call_gate.hpp"
#include "dir_monitor_service.hpp"
#include "options.hpp"

namespace orvik::boxsim {
namespace {

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (!in || !(text << in.rdbuf())) return Error("cannot read " + path);
  return text.str();
}

Result<std::shared_ptr<grpc::ServerCredentials>> serverCredentials(const SimOptions& opts) {
  if (opts.insecure) return grpc::InsecureServerCredentials();
  auto cert = readFile(opts.cert);
  if (!cert) return cert.error();
  auto key = readFile(opts.key);
  if (!key) return key.error();
  auto ca = readFile(opts.ca);
  if (!ca) return ca.error();
  grpc::SslServerCredentialsOptions ssl(GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  ssl.pem_root_certs = *ca;
  ssl.pem_key_cert_pairs.push_back({*key, *cert});
  return grpc::SslServerCredentials(ssl);
}

// The address clients can dial: a TCP port of 0 replaced by the one bound.
std::string boundAddress(const std::string& listen, int port) {
  if (listen.rfind("unix:", 0) == 0) return listen;
  return listen.substr(0, listen.rfind(':') + 1) + std::to_string(port);
}

// Written under a temporary name and renamed, so a reader never sees half.
Error writeReadyFile(const std::string& path, const std::string& address) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp);
    out << address << "\n";
    if (!out.flush()) return Error("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return Error("cannot rename " + tmp + " to " + path);
  return Error();
}

int run(const SimOptions& opts) {
  // Blocked before gRPC starts its threads, so only the waiter below sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto creds = serverCredentials(opts);
  if (!creds) {
    std::cerr << "orvik-box-sim: " << creds.error().message() << "\n";
    return 1;
  }
  CallGate gate(opts.faults, stdout);
  BoxServiceImpl box(gate, opts.powerLed);
  DirMonitorImpl dirMonitor(gate, opts.streamCount);

  int port = 0;
  grpc::ServerBuilder builder;
  builder.AddListeningPort(opts.listen, *creds, &port);
  builder.RegisterService(&box);
  builder.RegisterService(&dirMonitor);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) {
    std::cerr << "orvik-box-sim: cannot listen on " << opts.listen << "\n";
    return 1;
  }
  std::string address = boundAddress(opts.listen, port);
  std::cerr << "orvik-box-sim: serving on " << address << "\n";
  if (!opts.readyFile.empty()) {
    if (Error err = writeReadyFile(opts.readyFile, address)) {
      std::cerr << "orvik-box-sim: " << err.message() << "\n";
      server->Shutdown();
      return 1;
    }
  }

  // Shutdown must not run on a thread that serves calls, nor in a signal
  // handler: a plain thread waits for the signal and stops the server.
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  });
  server->Wait();
  stopper.join();
  std::cerr << "orvik-box-sim: stopped\n";
  return 0;
}

}  // namespace
}  // namespace orvik::boxsim

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << orvik::boxsim::kUsage;
      return 0;
    }
  }
  auto opts = orvik::boxsim::parseOptions(args);
  if (!opts) {
    std::cerr << "orvik-box-sim: " << opts.error().message() << "\n" << orvik::boxsim::kUsage;
    return 2;
  }
  return orvik::boxsim::run(*opts);
}
