// A running orvik-box-sim and a Manager over a real mutual-TLS connection to
// it, for the power-tool tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/manager.hpp"
#include "kit/power_tool.hpp"
#include "support/box_sim.hpp"
#include "support/run_awaitable.hpp"
#include "support/timeout_context.hpp"

namespace orvik::kit {

struct Appliance {
  std::unique_ptr<testsupport::BoxSim> sim;
  std::unique_ptr<Manager> manager;  // null until open() succeeds

  Appliance() = default;
  Appliance(Appliance&&) = default;

  // An appliance opened with `args`; without a manager when that failed.
  static Appliance start(std::vector<std::string> args = {}) {
    Appliance a;
    a.open(std::move(args));
    return a;
  }

  // Starts the sim with further flags `args` and connects the manager to it
  // (within 10 s); a fatal failure when either fails.
  void open(std::vector<std::string> args = {}) {
    using namespace std::chrono_literals;
    auto started = testsupport::BoxSim::start({.args = std::move(args)});
    ASSERT_TRUE(started) << started.error().message();
    sim = std::move(*started);
    testsupport::TimeoutContext dial(10s);
    auto connected = NewManager(dial.ctx(), zlog::Logger(), sim->gatewayOptions());
    ASSERT_TRUE(connected) << connected.error().message() << "\n" << sim->log();
    manager = std::move(*connected);
  }

  ~Appliance() {
    if (manager) (void)manager->CleanUp();
  }

  // The power tool's reply to a call with `argumentsJson` (none: no
  // arguments at all), within 10 s.
  mcp::ToolReply call(std::optional<std::string> argumentsJson) const {
    using namespace std::chrono_literals;
    mcp::ToolCall call;
    call.name = kPowerToolName;
    if (argumentsJson) call.arguments = boost::json::parse(*argumentsJson).as_object();
    testsupport::TimeoutContext ctx(10s);
    return orvik::testing::runAwaitable(manager->powerKitHandler(ctx.ctx(), call));
  }
};

}  // namespace orvik::kit
