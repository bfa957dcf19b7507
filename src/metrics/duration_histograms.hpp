// Histograms of durations over fixed labels, written in seconds. Observing
// is two relaxed atomic adds (the bucket, the sum in nanoseconds) into an
// array made at construction: no lock, no allocation, from any thread. Only
// series observed at least once are written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "metrics/family.hpp"
#include "metrics/label_space.hpp"

namespace orvik::metrics {

class DurationHistograms final : public Family {
 public:
  // `bounds`: the buckets' upper bounds in seconds, ascending; "+Inf" comes
  // after them.
  DurationHistograms(std::string name, std::string help, std::vector<Label> labels, std::vector<double> bounds);

  // Counts `d` in the series of the value indexes `at` (one per label, in
  // order). An index out of range counts nothing; a negative duration counts
  // as zero.
  void observe(std::initializer_list<std::size_t> at, std::chrono::nanoseconds d) noexcept;

  // One series as it would be written: a cumulative count per bound and then
  // the count of all, and the sum in seconds. Zeros for indexes out of range.
  struct Series {
    std::vector<std::uint64_t> cumulative;
    double sum = 0;
  };
  Series series(std::initializer_list<std::size_t> at) const;

  void write(TextWriter& out) const override;

 private:
  // The series' counts: one per bucket, "+Inf" last, then the sum.
  std::size_t stride() const { return boundsNs_.size() + 2; }
  void read(std::size_t series, Series& out) const;

  const std::string name_;
  const std::string help_;
  const LabelSpace space_;
  std::vector<std::string> boundTexts_;  // the bounds as written
  std::vector<std::uint64_t> boundsNs_;  // the same bounds, in nanoseconds
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
};

// Bounds for request durations from tens of microseconds to minutes.
std::vector<double> requestDurationBounds();

}  // namespace orvik::metrics
