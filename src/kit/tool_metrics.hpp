// What the power tool's calls came to, for the metrics:
//   orvik_mcp_tool_calls_total{operation, outcome}
//     operation  the one the call names (as the schema lists it), or "none"
//                when it names none of the five
//     outcome    "ok"; "device_error" (the device call failed, or there is no
//                gateway); "refused" (by the operation policy, without a
//                device call); "invalid" (no operation named, no device call);
//                for an operation that needs a person's confirmation and got
//                none (no device call): "declined", "cancelled", "timed_out",
//                "unconfirmable" (the client cannot ask), "replay_refused"
//                (an answer used, altered, expired or for another call, or
//                not one to the prompt), "busy" (too many waiting);
//                "input_required" (asked the client to ask, and call again)
//   orvik_mcp_device_call_duration_seconds{operation, outcome: ok|error}
//     each device call, from its start to its reply
// Safe to count from any thread; nothing is taken from the client's text.
#pragma once

#include <chrono>
#include <optional>

#include "kit/operation_policy.hpp"
#include "mcp/protocol/confirmation.hpp"
#include "metrics/counter_family.hpp"
#include "metrics/duration_histograms.hpp"
#include "metrics/registry.hpp"

namespace orvik::kit {

enum class CallOutcome {
  Ok,
  DeviceError,
  Refused,
  Invalid,
  Declined,
  Cancelled,
  TimedOut,
  Unconfirmable,
  ReplayRefused,
  Busy,
  InputRequired,
};

// The outcome of a call that needed a confirmation and did not get one.
CallOutcome unconfirmedOutcome(mcp::ConfirmationOutcome outcome);

class ToolMetrics {
 public:
  // Adds the families to `registry`, which must outlive this.
  explicit ToolMetrics(metrics::Registry& registry);

  void countCall(std::optional<Operation> operation, CallOutcome outcome) noexcept;
  void timeDeviceCall(Operation operation, bool ok, std::chrono::nanoseconds d) noexcept;

  const metrics::CounterFamily& calls() const { return calls_; }
  const metrics::DurationHistograms& deviceCalls() const { return deviceCalls_; }

 private:
  metrics::CounterFamily& calls_;
  metrics::DurationHistograms& deviceCalls_;
};

}  // namespace orvik::kit
