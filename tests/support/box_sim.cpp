/*
 * Makes a throwaway directory with certificates, runs the simulator in it as a child process and
 * gives tests the client settings to reach it. start() is prepare() followed by launch(); a test
 * that needs the gap between them calls the two itself. The simulator reports through files in
 * that directory: ready says that it serves, calls.jsonl takes its standard output and sim.log its
 * standard error. process_ stays set while there is a child to stop, and the destructor stops it
 * before removing the directory.
 */
#include "support/box_sim.hpp"

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <sstream>

#include "support/files.hpp"
#include "support/wait_for.hpp"

namespace orvik::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kReadyLimit = 10s;

Error makeCertSet(const fs::path& dir, const fs::path& logFile) {
  ChildProcess devCerts({ORVIK_DEV_CERTS, dir.string()}, logFile.string(), logFile.string());
  if (!devCerts.started()) return Error("dev-certs did not start: " + devCerts.startError());
  if (devCerts.wait() != 0) return Error("dev-certs failed: " + readFile(logFile));
  return Error();
}

}  // namespace

BoxSim::BoxSim(BoxSimOptions options, fs::path dir)
    : options_(std::move(options)), dir_(std::move(dir)), certDir_(dir_ / "certs") {
  // With insecure the target stays empty until launch() has read the port.
  if (!options_.insecure) target_ = "unix://" + (dir_ / "box.sock").string();
}

Result<std::unique_ptr<BoxSim>> BoxSim::prepare(BoxSimOptions options) {
  std::string pattern = (fs::temp_directory_path() / "orvik-box-sim-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return Error("mkdtemp failed for " + pattern);
  std::unique_ptr<BoxSim> sim(new BoxSim(std::move(options), pattern));
  if (Error err = sim->makeCertificates()) return err;
  return sim;
}

Result<std::unique_ptr<BoxSim>> BoxSim::start(BoxSimOptions options) {
  auto sim = prepare(std::move(options));
  if (!sim) return sim;
  if (Error err = (*sim)->launch()) return err;
  return sim;
}

Error BoxSim::makeCertificates() const {
  if (Error err = makeCertSet(certDir_, dir_ / "dev-certs.log")) return err;
  if (options_.untrustedGateway) return makeCertSet(dir_ / "other-ca", dir_ / "dev-certs.log");
  return Error();
}

Error BoxSim::launch() {
  if (process_) return Error("box-sim already running");
  fs::path ready = dir_ / "ready";
  // A ready file left by an earlier launch would end the wait below before the new sim serves.
  fs::remove(ready);
  std::vector<std::string> argv = {ORVIK_BOX_SIM_BIN, "--ready-file", ready.string()};
  if (options_.insecure) {
    argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--insecure"});
  } else {
    // Only the gateway's own pair comes from other-ca; --ca stays box.crt from certDir_, so the
    // client's certificate still passes and just the client's check of the gateway fails.
    fs::path gatewayCerts = options_.untrustedGateway ? dir_ / "other-ca" : certDir_;
    argv.insert(argv.end(), {"--listen", target_, "--cert", (gatewayCerts / "gateway.crt").string(), "--key",
                             (gatewayCerts / "gateway.key").string(), "--ca", (certDir_ / "box.crt").string()});
  }
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());

  // ChildProcess appends to its files, so after a second launch calls() still returns the lines of
  // the first.
  process_ = std::make_unique<ChildProcess>(argv, (dir_ / "calls.jsonl").string(), (dir_ / "sim.log").string());
  if (!process_->started()) {
    Error err("box-sim did not start: " + process_->startError());
    process_.reset();
    return err;
  }

  bool exited = false;
  // An early exit also ends the wait, instead of using up the whole limit; exited then tells the
  // two outcomes apart.
  const bool serving = waitFor(
      [&] {
        if (fs::exists(ready)) return true;
        exited = !process_->running();
        return exited;
      },
      kReadyLimit, 10ms);
  if (exited) {
    process_.reset();
    return Error("box-sim exited before serving: " + log());
  }
  // No exit has been seen here, so process_ is kept for stop() or the destructor to end.
  if (!serving) return Error("box-sim did not start serving: " + log());
  if (options_.insecure) {
    std::string address = readFile(ready);
    target_ = address.substr(0, address.find('\n'));
  }
  return Error();
}

Error BoxSim::stop() {
  if (!process_) return Error();
  process_->kill(SIGTERM);
  const int code = process_->wait();
  process_.reset();
  if (code != 0) return Error("box-sim exit status " + std::to_string(code) + ": " + log());
  return Error();
}

BoxSim::~BoxSim() {
  (void)stop();
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

apisdk::GatewayOptions BoxSim::gatewayOptions() const {
  apisdk::GatewayOptions opts;
  opts.caCrt = (certDir_ / "box.crt").string();
  opts.appKey = (certDir_ / "app.key").string();
  opts.appCrt = (certDir_ / "app.crt").string();
  opts.dial.target = target_;
  opts.dial.initialBackoff = 100ms;
  opts.dial.maxBackoff = 200ms;
  return opts;
}

std::vector<std::string> BoxSim::calls() const {
  std::vector<std::string> lines;
  std::istringstream in(readFile(dir_ / "calls.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string BoxSim::log() const { return readFile(dir_ / "sim.log"); }

}  // namespace orvik::testsupport
