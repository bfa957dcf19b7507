// What the process-level tests share: the real orvik-mcp and the appliance
// stand-in on the service's fixed paths (/qivapp/...) and port 3000, in
// private namespaces made by tests/support/private-ns.sh --net (as ctest runs
// them). Run any other way, a test skips with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/wait_for.hpp"

namespace orvik::e2e {

using testsupport::ChildProcess;
using testsupport::readFile;
using testsupport::waitFor;

inline const std::filesystem::path kCertDir = "/qivapp/run/certs";
inline const std::filesystem::path kSocket = "/qivapp/run/sys/qiv-apis.socket";
inline constexpr std::uint16_t kPort = 3000;
// The npm client scripts and their node_modules.
inline const std::filesystem::path kE2eDir = ORVIK_E2E_DIR;

// Whether something accepts connections on 127.0.0.1:3000.
bool portOpen();

class ServiceFixture : public ::testing::Test {
 protected:
  // Skips outside a private namespace; makes development certificates, an
  // empty socket directory and a log directory for the children's output.
  void SetUp() override;
  // Runs after a skipped SetUp too: outside a private namespace the socket
  // path is the real gateway's.
  void TearDown() override;

  // The stand-in on the gateway socket with mutual TLS; `extra` are more of
  // its arguments.
  void startSim(std::vector<std::string> extra = {});
  // The service, with `env` (NAME=VALUE entries) set.
  void startService(std::vector<std::string> env = {});
  void waitServing();

  // How many times the stand-in's output so far holds `needle` (each device
  // call is one line of it).
  std::size_t simSaw(std::string_view needle) const;

  bool private_ = false;
  std::filesystem::path logDir_;
  std::unique_ptr<ChildProcess> sim_;
  std::unique_ptr<ChildProcess> service_;
};

}  // namespace orvik::e2e
