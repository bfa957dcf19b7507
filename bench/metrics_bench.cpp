// What counting costs the request path, and what a scrape costs the loop
// that serves it: a counter add and a histogram observation, from one thread
// and from two at once on the same series (the two I/O loops), and writing a
// registry whose histogram has many series seen.
#include <benchmark/benchmark.h>

#include <chrono>

#include "metrics/process_metrics.hpp"
#include "metrics/registry.hpp"

namespace {

using namespace orvik::metrics;

std::vector<Label> operationLabels() {
  return {{"method", {"initialize", "ping", "tools/list", "tools/call", "other"}},
          {"tool", {"", "orvik_power"}},
          {"error", {"", "-32700", "-32600", "-32601", "-32602", "-32603", "tool_error", "other"}},
          {"transport", {"tcp"}},
          {"revision", {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28", "other"}}};
}

void BM_CounterAdd(benchmark::State& state) {
  static CounterFamily* calls = nullptr;
  if (state.thread_index() == 0) {
    calls = new CounterFamily("bench_calls_total", "Calls.", {{"outcome", {"ok", "error"}}}, Exposure::everySeries);
  }
  for (auto _ : state) calls->add({0});
  if (state.thread_index() == 0) {
    delete calls;
    calls = nullptr;
  }
}
BENCHMARK(BM_CounterAdd)->Threads(1)->Threads(2);

void BM_HistogramObserve(benchmark::State& state) {
  static DurationHistograms* durations = nullptr;
  if (state.thread_index() == 0) {
    durations = new DurationHistograms("bench_seconds", "Durations.", operationLabels(), requestDurationBounds());
  }
  for (auto _ : state) durations->observe({3, 1, 0, 0, 4}, std::chrono::microseconds(180));
  if (state.thread_index() == 0) {
    delete durations;
    durations = nullptr;
  }
}
BENCHMARK(BM_HistogramObserve)->Threads(1)->Threads(2);

// The clock reads that time an operation.
void BM_SteadyClockNow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(std::chrono::steady_clock::now());
}
BENCHMARK(BM_SteadyClockNow);

// A scrape: every series of the histogram seen once, and the process's own.
void BM_WriteRegistry(benchmark::State& state) {
  Registry registry;
  auto& durations = registry.durations("bench_seconds", "Durations.", operationLabels(), requestDurationBounds());
  registry.add(processMetrics());
  for (std::size_t m = 0; m < 5; ++m) {
    for (std::size_t e = 0; e < 8; ++e) {
      for (std::size_t r = 0; r < 6; ++r) durations.observe({m, 1, e, 0, r}, std::chrono::microseconds(m + e + r));
    }
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes = registry.text().size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WriteRegistry)->Unit(benchmark::kMicrosecond);

}  // namespace
