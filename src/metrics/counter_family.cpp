/*
 * Turns label indexes into one position in a flat array of atomic totals, and writes those totals
 * out as a counter family. Loads are relaxed and separate, so output written during counting is no
 * single snapshot across series.
 */
#include "metrics/counter_family.hpp"

#include <cassert>
#include <utility>

namespace orvik::metrics {

// counts_ is sized from space_, which must therefore stay declared before it. make_unique starts
// the totals at zero.
CounterFamily::CounterFamily(std::string name, std::string help, std::vector<Label> labels, Exposure exposure)
    : name_(std::move(name)),
      help_(std::move(help)),
      space_(std::move(labels)),
      exposure_(exposure),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(space_.size())) {
  assert(isMetricName(name_) && name_.ends_with("_total"));
}

std::uint64_t CounterFamily::value(std::initializer_list<std::size_t> at) const {
  const auto series = space_.series(at);
  return series ? counts_[*series].load(std::memory_order_relaxed) : 0;
}

void CounterFamily::write(TextWriter& out) const {
  out.family(name_, help_, MetricType::counter);
  std::vector<LabelPair> pairs;
  for (std::size_t series = 0; series < space_.size(); ++series) {
    const std::uint64_t count = counts_[series].load(std::memory_order_relaxed);
    if (count == 0 && exposure_ == Exposure::seenSeries) continue;
    space_.pairsOf(series, pairs);
    out.sample(name_, pairs, count);
  }
}

}  // namespace orvik::metrics
