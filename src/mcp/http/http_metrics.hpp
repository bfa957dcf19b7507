// The HTTP layer's replies, for the metrics:
//   orvik_mcp_http_requests_total{path_class, status_class}
//     path_class    the class the table given names for the request's path
//                   (percent-decoded, without the query); "oauth_discovery"
//                   for the OAuth discovery paths; "other" for any other
//                   path; "none" when no head was read (cut short, too
//                   large, malformed) or the connection was over the caps
//     status_class  "1xx" to "5xx"
//   orvik_mcp_http_refusals_total{status}
//     replies with one of the statuses the layer and its handlers refuse
//     with: 400 401 403 404 405 406 408 413 415 431 503
// A path's text is only ever compared with the table: it never becomes a
// label value. Counting is a few relaxed atomic adds, from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/counter_family.hpp"
#include "metrics/registry.hpp"

namespace orvik::mcp {

class HttpMetrics {
 public:
  struct PathClass {
    std::string path;  // exact, percent-decoded
    std::string name;
  };
  // Adds the families to `registry`, which must outlive this.
  HttpMetrics(metrics::Registry& registry, std::vector<PathClass> paths);

  // The class of no path (no head read).
  static constexpr std::size_t kNoPath = 0;
  // The class of a request's percent-decoded path; null: a target that does
  // not parse ("other").
  std::size_t classify(const std::string* path) const;

  // Counts one reply with `status` to a request of `pathClass`.
  void countReply(std::size_t pathClass, unsigned status) noexcept;

  const metrics::CounterFamily& requests() const { return requests_; }
  const metrics::CounterFamily& refusals() const { return refusals_; }

 private:
  std::vector<PathClass> paths_;
  metrics::CounterFamily& requests_;
  metrics::CounterFamily& refusals_;
};

}  // namespace orvik::mcp
