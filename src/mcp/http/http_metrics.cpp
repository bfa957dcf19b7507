/*
 * Counts replies by position instead of by label text. The constructor hands the registry the
 * label values in a fixed order; classify() and countReply() compute indexes into that same order,
 * so reordering one side alone would count replies under the wrong label.
 */
#include "mcp/http/http_metrics.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "mcp/http/oauth_paths.hpp"

namespace orvik::mcp {
namespace {

constexpr std::array<unsigned, 11> kRefusals = {400, 401, 403, 404, 405, 406, 408, 413, 415, 431, 503};

// "none", the table's classes, "oauth_discovery", "other".
std::vector<std::string> classNames(const std::vector<HttpMetrics::PathClass>& paths) {
  std::vector<std::string> names{"none"};
  for (const auto& p : paths) names.push_back(p.name);
  names.emplace_back("oauth_discovery");
  names.emplace_back("other");
  return names;
}

std::vector<std::string> refusalNames() {
  std::vector<std::string> names;
  names.reserve(kRefusals.size());
  for (unsigned status : kRefusals) names.push_back(std::to_string(status));
  return names;
}

}  // namespace

// The label list reads paths_, not the moved-from parameter, so paths_ must stay declared before
// the counter references.
HttpMetrics::HttpMetrics(metrics::Registry& registry, std::vector<PathClass> paths)
    : paths_(std::move(paths)),
      requests_(registry.counters(
          "orvik_mcp_http_requests_total", "HTTP requests answered, by the class of their path and of their status.",
          {{"path_class", classNames(paths_)}, {"status_class", {"1xx", "2xx", "3xx", "4xx", "5xx"}}},
          metrics::Exposure::seenSeries)),
      refusals_(registry.counters("orvik_mcp_http_refusals_total", "HTTP requests refused, by status.",
                                  {{"status", refusalNames()}})) {}

std::size_t HttpMetrics::classify(const std::string* path) const {
  // Matches classNames(): with two table entries, "none" is 0, the entries 1 and 2,
  // "oauth_discovery" 3 and "other" 4.
  const std::size_t oauth = paths_.size() + 1;
  const std::size_t other = paths_.size() + 2;
  if (path == nullptr) return other;
  // Tested before the table, so a discovery path listed there too still counts as
  // "oauth_discovery".
  if (isOAuthDiscoveryPath(*path)) return oauth;
  const auto it = std::find_if(paths_.begin(), paths_.end(), [&](const PathClass& p) { return p.path == *path; });
  return it == paths_.end() ? other : static_cast<std::size_t>(it - paths_.begin()) + 1;
}

void HttpMetrics::countReply(std::size_t pathClass, unsigned status) noexcept {
  // 404 gives 404 / 100 - 1 = 3, "4xx"; a status outside 100 to 599 has no index and is left out.
  if (status >= 100 && status < 600) requests_.add({pathClass, status / 100 - 1});
  const auto* refusal = std::find(kRefusals.begin(), kRefusals.end(), status);
  if (refusal != kRefusals.end()) refusals_.add({static_cast<std::size_t>(refusal - kRefusals.begin())});
}

}  // namespace orvik::mcp
