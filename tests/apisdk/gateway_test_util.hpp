// Helpers shared by the gateway tests: a fixture with a running stand-in and
// a gateway connected to it, and waiting on what the stand-in received.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "apisdk/gateway.hpp"
#include "support/box_sim.hpp"
#include "support/timeout_context.hpp"
#include "support/wait_for.hpp"

namespace orvik::apisdk {

using namespace std::chrono_literals;

// Limit of every dial and call in these tests; none should come near it.
inline constexpr auto kLimit = 10s;

// True once the sim has logged `count` calls whose line contains `text`.
inline bool waitForCalls(const testsupport::BoxSim& sim, const std::string& text, std::size_t count = 1) {
  return testsupport::waitFor(
      [&] {
        std::size_t seen = 0;
        for (const auto& line : sim.calls()) seen += line.find(text) != std::string::npos;
        return seen >= count;
      },
      kLimit, 10ms);
}

// The error of `result`, or a marker error when it unexpectedly succeeded.
template <class T>
Error errorOf(const Result<T>& result) {
  return result ? Error("unexpected success") : result.error();
}

// A real orvik-box-sim (sim_) over mutual TLS and a gateway (gw_) connected
// to it. Tests derive their own fixture from it, so that each keeps its name.
class GatewayFixture : public ::testing::Test {
 protected:
  // Starts the sim; a fatal failure when it does not serve.
  void startSim(testsupport::BoxSimOptions options = {}) {
    auto sim = testsupport::BoxSim::start(std::move(options));
    ASSERT_TRUE(sim) << sim.error().message();
    sim_ = std::move(*sim);
  }
  // Starts the sim and connects gw_ to it within ctx(); a fatal failure when
  // either fails.
  void open(testsupport::BoxSimOptions options = {}) {
    startSim(std::move(options));
    if (HasFatalFailure()) return;
    auto gw = NewAPIGateway(ctx(), sim_->gatewayOptions());
    ASSERT_TRUE(gw) << gw.error().message() << "\n" << sim_->log();
    gw_ = std::move(*gw);
  }
  // One more gateway to the running sim, dialled within a limit of its own;
  // null (with a failure) when it does not open.
  std::unique_ptr<APIGateway> openGateway() {
    testsupport::TimeoutContext dial(kLimit);
    auto gw = NewAPIGateway(dial.ctx(), sim_->gatewayOptions());
    if (!gw) {
      ADD_FAILURE() << gw.error().message() << "\n" << sim_->log();
      return nullptr;
    }
    return std::move(*gw);
  }
  // Ends kLimit after the test started.
  const Context& ctx() const { return deadline_.ctx(); }

  testsupport::TimeoutContext deadline_{kLimit};
  std::unique_ptr<testsupport::BoxSim> sim_;
  std::unique_ptr<APIGateway> gw_;
};

}  // namespace orvik::apisdk
