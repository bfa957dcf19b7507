// The metrics of one process, written together for a scrape. Families are
// added at start, before the registry is first written; after that,
// counting into them and writing the registry are safe from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "metrics/counter_family.hpp"
#include "metrics/duration_histograms.hpp"
#include "metrics/family.hpp"

namespace orvik::metrics {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Counters the caller counts into; they live as long as the registry.
  CounterFamily& counters(std::string name, std::string help, std::vector<Label> labels,
                          Exposure exposure = Exposure::everySeries);
  DurationHistograms& durations(std::string name, std::string help, std::vector<Label> labels,
                                std::vector<double> bounds);

  // A value kept elsewhere, read by `read` each time the registry is
  // written: a gauge (it goes up and down) or a counter (a total that only
  // grows; its name ends in "_total"). `read` runs on the thread that
  // writes, an event loop's: it must not block.
  void gauge(std::string name, std::string help, std::function<double()> read);
  void counter(std::string name, std::string help, std::function<double()> read);

  // A gauge of 1 whose labels carry facts, such as the version built.
  void info(std::string name, std::string help, std::vector<std::pair<std::string, std::string>> labels);

  // Any other family, such as the process's own.
  void add(std::unique_ptr<Family> family);

  // Every family in the exposition format, in the order added.
  std::string text() const;

 private:
  std::vector<std::unique_ptr<Family>> families_;
  // The size of the last text written: the next is about as large.
  mutable std::atomic<std::size_t> lastSize_{0};
};

}  // namespace orvik::metrics
