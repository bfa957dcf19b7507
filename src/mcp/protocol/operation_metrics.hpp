// The duration of each MCP operation the protocol server answers, from the
// message's arrival to its answer (a tool call's included), as the histogram
// mcp_server_operation_duration_seconds, labelled:
//   mcp_method_name       the methods served, else "other"
//   gen_ai_tool_name      a tool call's tool, when it is one of those named
//                         at construction; none otherwise
//   error_type            the JSON-RPC error code answered, "tool_error" for
//                         a tool result that is an error; none on success
//   network_transport     "tcp"
//   mcp_protocol_version  the revision the request speaks, else "other"
// Every value comes from the tables here, never from a message's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/duration_histograms.hpp"
#include "metrics/registry.hpp"

namespace orvik::mcp {

// Where one operation is counted: an index into each label's values.
struct OperationLabels {
  std::size_t method = 0;
  std::size_t tool = 0;
  std::size_t error = 0;
  std::size_t revision = 0;
};

class OperationMetrics {
 public:
  // `tools`: the tools counted by name. Adds the histogram to `registry`,
  // which must outlive this.
  OperationMetrics(metrics::Registry& registry, std::vector<std::string> tools);

  // The index of each label's value; "other" (method, revision, error) or
  // none (tool) for what the tables do not hold.
  static std::size_t methodLabel(std::string_view method);
  std::size_t toolLabel(std::string_view tool) const;
  static std::size_t errorLabel(int jsonRpcCode);
  static std::size_t toolErrorLabel();
  static std::size_t revisionLabel(std::string_view revision);
  // "other" method, no tool, no error, "other" revision.
  static OperationLabels unknown();

  // Counts one operation that took `d`. Any thread.
  void record(const OperationLabels& labels, std::chrono::nanoseconds d) noexcept {
    durations_.observe({labels.method, labels.tool, labels.error, 0, labels.revision}, d);
  }

  const metrics::DurationHistograms& durations() const { return durations_; }

 private:
  std::vector<std::string> tools_;
  metrics::DurationHistograms& durations_;
};

}  // namespace orvik::mcp
