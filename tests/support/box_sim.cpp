#include "support/box_sim.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvik::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kReadyLimit = 10s;

// Forks and execs `argv`, with standard output and error sent to the given
// files (appended). The child dies with the thread that forked it, so that a
// crashed test leaves no process behind.
Result<pid_t> spawn(const std::vector<std::string>& argv, const fs::path& out, const fs::path& err) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) return Error("fork failed");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(127);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  return pid;
}

// Exit status, or -1 for a process that did not exit normally.
int waitExit(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Error makeCertSet(const fs::path& dir, const fs::path& logFile) {
  auto pid = spawn({ORVIK_DEV_CERTS, dir.string()}, logFile, logFile);
  if (!pid) return pid.error();
  if (waitExit(*pid) != 0) return Error("dev-certs failed: " + readAll(logFile));
  return Error();
}

}  // namespace

BoxSim::BoxSim(BoxSimOptions options, fs::path dir)
    : options_(std::move(options)), dir_(std::move(dir)), certDir_(dir_ / "certs") {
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
  if (pid_ > 0) return Error("box-sim already running");
  fs::path ready = dir_ / "ready";
  fs::remove(ready);
  std::vector<std::string> argv = {ORVIK_BOX_SIM_BIN, "--ready-file", ready.string()};
  if (options_.insecure) {
    argv.insert(argv.end(), {"--listen", "127.0.0.1:0", "--insecure"});
  } else {
    fs::path gatewayCerts = options_.untrustedGateway ? dir_ / "other-ca" : certDir_;
    argv.insert(argv.end(), {"--listen", target_, "--cert", (gatewayCerts / "gateway.crt").string(), "--key",
                             (gatewayCerts / "gateway.key").string(), "--ca", (certDir_ / "box.crt").string()});
  }
  argv.insert(argv.end(), options_.args.begin(), options_.args.end());

  auto pid = spawn(argv, dir_ / "calls.jsonl", dir_ / "sim.log");
  if (!pid) return pid.error();
  pid_ = *pid;

  auto until = std::chrono::steady_clock::now() + kReadyLimit;
  while (!fs::exists(ready)) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return Error("box-sim exited before serving: " + log());
    }
    if (std::chrono::steady_clock::now() > until) return Error("box-sim did not start serving: " + log());
    std::this_thread::sleep_for(10ms);
  }
  if (options_.insecure) {
    std::string address = readAll(ready);
    target_ = address.substr(0, address.find('\n'));
  }
  return Error();
}

Error BoxSim::stop() {
  if (pid_ <= 0) return Error();
  kill(pid_, SIGTERM);
  int code = waitExit(pid_);
  pid_ = -1;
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
  std::istringstream in(readAll(dir_ / "calls.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::string BoxSim::log() const { return readAll(dir_ / "sim.log"); }

}  // namespace orvik::testsupport
