/*
 * Feeds the power tool's two metrics: a counter of calls by operation and outcome, and a histogram
 * of device call durations. The constructor registers the label values as ordered lists, and the
 * recording methods pick from them by position, so the lists and the enums they are indexed with
 * must stay in the same order.
 */
#include "kit/tool_metrics.hpp"

#include <string>
#include <vector>

namespace orvik::kit {
namespace {

std::vector<std::string> operationValues(bool withNone) {
  std::vector<std::string> values;
  // kOperations follows the enum's declaration order, so index() is also the label's position;
  // "none" comes after them, at 5.
  for (Operation op : kOperations) values.emplace_back(operationName(op));
  if (withNone) values.emplace_back("none");
  return values;
}

std::size_t index(Operation op) { return static_cast<std::size_t>(op); }

// Device calls take from a millisecond to the seconds of a busy appliance.
std::vector<double> deviceCallBounds() {
  // Upper bounds in seconds, as the metric's name says; a call of 3 ms lies between 0.0025 and
  // 0.005.
  return {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30};
}

}  // namespace

CallOutcome unconfirmedOutcome(mcp::ConfirmationOutcome outcome) {
  using O = mcp::ConfirmationOutcome;
  switch (outcome) {
    case O::declined:
      return CallOutcome::Declined;
    case O::cancelled:
      return CallOutcome::Cancelled;
    case O::timedOut:
      return CallOutcome::TimedOut;
    case O::unconfirmable:
      return CallOutcome::Unconfirmable;
    case O::replayRefused:
    // An invalid confirmation is counted together with a refused replay; the audit's
    // "confirmation" text is where the two differ.
    case O::invalid:
      return CallOutcome::ReplayRefused;
    case O::busy:
      return CallOutcome::Busy;
    case O::inputRequired:
      return CallOutcome::InputRequired;
    // A confirmed call was not stopped, so it maps to Ok below.
    case O::confirmed:
      break;
  }
  return CallOutcome::Ok;
}

ToolMetrics::ToolMetrics(metrics::Registry& registry)
    : calls_(registry.counters("orvik_mcp_tool_calls_total", "Calls of the power tool, by operation and outcome.",
                               {{"operation", operationValues(true)},
                                {"outcome",
                                 {"ok", "device_error", "refused", "invalid", "declined", "cancelled", "timed_out",
                                  "unconfirmable", "replay_refused", "busy", "input_required"}}})),
      deviceCalls_(registry.durations("orvik_mcp_device_call_duration_seconds",
                                      "Device API calls of the power tool, from their start to their reply.",
                                      {{"operation", operationValues(false)}, {"outcome", {"ok", "error"}}},
                                      deviceCallBounds())) {}

void ToolMetrics::countCall(std::optional<Operation> operation, CallOutcome outcome) noexcept {
  // A call that names no operation uses position 5, the "none" label; LedOn uses 4. The outcome's
  // enum value is its position in the constructor's outcome list, so a new outcome needs its label
  // at the matching place.
  calls_.add({operation ? index(*operation) : kOperations.size(), static_cast<std::size_t>(outcome)});
}

void ToolMetrics::timeDeviceCall(Operation operation, bool ok, std::chrono::nanoseconds d) noexcept {
  // Positions 0 and 1 are "ok" and "error" in the order registered above. There is no "none" here,
  // since the operation is not optional.
  deviceCalls_.observe({index(operation), ok ? 0u : 1u}, d);
}

}  // namespace orvik::kit
