/*
 * Counts durations into buckets, with one block of atomics per label combination: a slot per
 * bound, one for longer durations, then the sum in nanoseconds. observe() raises a single bucket
 * and the sum, which keeps the request path short; read() adds the buckets up into the cumulative
 * form that write() outputs.
 */
#include "metrics/duration_histograms.hpp"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <utility>

namespace orvik::metrics {

DurationHistograms::DurationHistograms(std::string name, std::string help, std::vector<Label> labels,
                                       std::vector<double> bounds)
    : name_(std::move(name)), help_(std::move(help)), space_(std::move(labels)) {
  assert(isMetricName(name_) && std::is_sorted(bounds.begin(), bounds.end()));
  boundTexts_.reserve(bounds.size());
  boundsNs_.reserve(bounds.size());
  for (double seconds : bounds) {
    boundTexts_.push_back(formatValue(seconds));
    // Rounds because the product may fall just under the whole nanosecond, which a plain cast
    // would cut off.
    boundsNs_.push_back(static_cast<std::uint64_t>(std::llround(seconds * 1e9)));
  }
  counts_ = std::make_unique<std::atomic<std::uint64_t>[]>(space_.size() * stride());
}

void DurationHistograms::observe(std::initializer_list<std::size_t> at, std::chrono::nanoseconds d) noexcept {
  const auto series = space_.series(at);
  if (!series) return;
  // A negative duration counts as zero; converted to unsigned it would become a huge value.
  const std::uint64_t ns = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  // The first bucket whose bound the duration does not pass; "+Inf" past all.
  std::size_t bucket = 0;
  while (bucket < boundsNs_.size() && ns > boundsNs_[bucket]) ++bucket;
  // With requestDurationBounds(), 3 ms passes 0.0025 but not 0.005, so it lands in bucket 5, as
  // would exactly 5 ms.
  std::atomic<std::uint64_t>* counts = &counts_[*series * stride()];
  counts[bucket].fetch_add(1, std::memory_order_relaxed);
  counts[boundsNs_.size() + 1].fetch_add(ns, std::memory_order_relaxed);
}

void DurationHistograms::read(std::size_t series, Series& out) const {
  const std::atomic<std::uint64_t>* counts = &counts_[series * stride()];
  out.cumulative.clear();
  std::uint64_t total = 0;
  // The running total never decreases, even while observe() runs, though the sum loaded afterwards
  // may include durations the buckets missed.
  for (std::size_t bucket = 0; bucket <= boundsNs_.size(); ++bucket) {
    total += counts[bucket].load(std::memory_order_relaxed);
    out.cumulative.push_back(total);
  }
  out.sum = static_cast<double>(counts[boundsNs_.size() + 1].load(std::memory_order_relaxed)) / 1e9;
}

DurationHistograms::Series DurationHistograms::series(std::initializer_list<std::size_t> at) const {
  Series out;
  if (const auto series = space_.series(at)) {
    read(*series, out);
  } else {
    // Indexes out of range give zeros in the same length read() produces.
    out.cumulative.assign(boundsNs_.size() + 1, 0);
  }
  return out;
}

void DurationHistograms::write(TextWriter& out) const {
  out.family(name_, help_, MetricType::histogram);
  std::vector<LabelPair> pairs;
  Series s;
  for (std::size_t series = 0; series < space_.size(); ++series) {
    read(series, s);
    // The last cumulative value is the series' total count, so series never observed are left out.
    if (s.cumulative.back() == 0) continue;
    space_.pairsOf(series, pairs);
    out.histogram(name_, pairs, boundTexts_, s.cumulative, s.sum);
  }
}

// In seconds and ascending, as the constructor requires.
std::vector<double> requestDurationBounds() {
  return {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.02, 0.05, 0.1,
          0.2,    0.5,     1,      2,     5,      10,    30,   60,   120,  300};
}

}  // namespace orvik::metrics
