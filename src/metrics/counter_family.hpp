// Counters over fixed labels: a family of totals that only grow, counted on
// the request path. Counting is one relaxed atomic add into an array made at
// construction: no lock, no allocation, from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "metrics/family.hpp"
#include "metrics/label_space.hpp"

namespace orvik::metrics {

// Which series a family writes.
enum class Exposure {
  // Every combination from the start, zeros too: for small families, so that
  // a rate is known from the first count on.
  everySeries,
  // Only those counted at least once: for large label spaces.
  seenSeries,
};

class CounterFamily final : public Family {
 public:
  // `name` ends in "_total".
  CounterFamily(std::string name, std::string help, std::vector<Label> labels, Exposure exposure);

  // Adds `n` to the series of the value indexes `at` (one per label, in
  // order). An index out of range counts nothing.
  void add(std::initializer_list<std::size_t> at, std::uint64_t n = 1) noexcept {
    if (const auto series = space_.series(at)) counts_[*series].fetch_add(n, std::memory_order_relaxed);
  }
  // The total of a series (0 for indexes out of range).
  std::uint64_t value(std::initializer_list<std::size_t> at) const;

  void write(TextWriter& out) const override;

 private:
  const std::string name_;
  const std::string help_;
  const LabelSpace space_;
  const Exposure exposure_;
  const std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
};

}  // namespace orvik::metrics
