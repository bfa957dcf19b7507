/*
 * Turns what is known about an operation (method, tool, error code, revision) into positions in
 * fixed label tables, so that recording a duration needs only small indexes. The constructor
 * registers the histogram with those tables as its label values, and the label functions search
 * the same tables. Both sides must therefore agree on order: a value moved in one place but not
 * the other would count operations under the wrong label.
 */
#include "mcp/protocol/operation_metrics.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mcp/model/jsonrpc.hpp"
#include "mcp/model/protocol_revision.hpp"

namespace orvik::mcp {
namespace {

// The methods the protocol server answers, and the notifications it takes;
// "other" last.
constexpr std::array<std::string_view, 8> kMethods = {"initialize",
                                                      "ping",
                                                      "tools/list",
                                                      "tools/call",
                                                      "server/discover",
                                                      "notifications/initialized",
                                                      "notifications/cancelled",
                                                      "other"};

// None (a success) first, "other" last.
constexpr std::array<int, 5> kErrorCodes = {rpc::kParseError, rpc::kInvalidRequest, rpc::kMethodNotFound,
                                            rpc::kInvalidParams, rpc::kInternalError};
// Position 0 is the empty value of a success, so the five codes take 1 to 5, "tool_error" 6 and
// "other" 7. The constructor appends its error values in this same order.
constexpr std::size_t kToolError = kErrorCodes.size() + 1;
constexpr std::size_t kOtherError = kErrorCodes.size() + 2;

// The SSE form's fixed revision and those of the Streamable HTTP endpoint,
// oldest first; "other" last.
std::vector<std::string> revisions() {
  std::vector<std::string> values{std::string(kProtocolVersion)};
  for (auto it = kStreamableRevisions.rbegin(); it != kStreamableRevisions.rend(); ++it) values.emplace_back(*it);
  values.emplace_back("other");
  return values;
}

const std::vector<std::string>& revisionValues() {
  // Built once, on first use, and shared by the constructor and revisionLabel(), so an index
  // always refers to the list that was registered.
  static const std::vector<std::string> values = revisions();
  return values;
}

// Gives the table's size when the value is absent; callers turn that into their fallback.
std::size_t indexIn(const auto& table, const auto& value) {
  const auto it = std::find(table.begin(), table.end(), value);
  return static_cast<std::size_t>(it - table.begin());
}

}  // namespace

OperationMetrics::OperationMetrics(metrics::Registry& registry, std::vector<std::string> tools)
    : tools_(std::move(tools)), durations_([&]() -> metrics::DurationHistograms& {
        // The empty name comes first, for operations without a tool, which shifts each tool up by
        // one. Reading tools_ here relies on its being declared, and so initialized, before
        // durations_.
        std::vector<std::string> toolValues{""};
        toolValues.insert(toolValues.end(), tools_.begin(), tools_.end());
        std::vector<std::string> errorValues{""};
        for (int code : kErrorCodes) errorValues.push_back(std::to_string(code));
        errorValues.emplace_back("tool_error");
        errorValues.emplace_back("other");
        return registry.durations(
            "mcp_server_operation_duration_seconds",
            "MCP request or notification duration, from its arrival to its answer (a tool call's included).",
            {{"mcp_method_name", {kMethods.begin(), kMethods.end()}},
             {"gen_ai_tool_name", std::move(toolValues)},
             {"error_type", std::move(errorValues)},
             {"network_transport", {"tcp"}},
             {"mcp_protocol_version", revisionValues()}},
            metrics::requestDurationBounds());
      }()) {}

std::size_t OperationMetrics::methodLabel(std::string_view method) {
  // "ping" gives 1; an unlisted method gives 8, lowered to 7, the place of "other".
  return std::min(indexIn(kMethods, method), kMethods.size() - 1);
}

std::size_t OperationMetrics::toolLabel(std::string_view tool) const {
  const std::size_t at = indexIn(tools_, tool);
  // The first tool gives 1; an unlisted one shares 0 with calls that have no tool.
  return at < tools_.size() ? at + 1 : 0;
}

std::size_t OperationMetrics::errorLabel(int jsonRpcCode) {
  const std::size_t at = indexIn(kErrorCodes, jsonRpcCode);
  return at < kErrorCodes.size() ? at + 1 : kOtherError;
}

std::size_t OperationMetrics::toolErrorLabel() { return kToolError; }

std::size_t OperationMetrics::revisionLabel(std::string_view revision) {
  const auto& values = revisionValues();
  return std::min(indexIn(values, revision), values.size() - 1);
}

// Error 0 reads as success until the caller puts an error's index in its place.
OperationLabels OperationMetrics::unknown() { return {methodLabel("other"), 0, 0, revisionValues().size() - 1}; }

}  // namespace orvik::mcp
