/*
 * Drives labelled counters through add() and compares either the exact text of write() or single
 * reads of value(). A series is addressed by one index per label, in the order the labels were
 * declared, so {1, 0} is led-on with ok. The exposure decides whether series still at zero are
 * written: everySeries lists them from the start, seenSeries leaves them out until they count.
 */
#include "metrics/counter_family.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvik::metrics {
namespace {

// The empty third outcome stands for a label that is left out of the written line, braces and the
// other label staying as they are.
std::vector<Label> outcomeLabels() { return {{"operation", {"reboot", "led-on"}}, {"outcome", {"ok", "refused", ""}}}; }

std::string written(const Family& family) {
  TextWriter out;
  family.write(out);
  return std::move(out).text();
}

TEST(CounterFamilyTest, EverySeriesIsWrittenFromTheStartInLabelOrder) {
  CounterFamily calls("demo_calls_total", "Calls.", outcomeLabels(), Exposure::everySeries);
  calls.add({1, 1});
  // 1 + 2 gives 3 at {1, 1}, while the other five of the 2 × 3 series stay at 0. The last label
  // varies fastest in the text.
  calls.add({1, 1}, 2);
  EXPECT_EQ(written(calls),
            "# HELP demo_calls_total Calls.\n"
            "# TYPE demo_calls_total counter\n"
            "demo_calls_total{operation=\"reboot\",outcome=\"ok\"} 0\n"
            "demo_calls_total{operation=\"reboot\",outcome=\"refused\"} 0\n"
            "demo_calls_total{operation=\"reboot\"} 0\n"
            "demo_calls_total{operation=\"led-on\",outcome=\"ok\"} 0\n"
            "demo_calls_total{operation=\"led-on\",outcome=\"refused\"} 3\n"
            "demo_calls_total{operation=\"led-on\"} 0\n");
}

TEST(CounterFamilyTest, SeenSeriesAreWrittenOnceCounted) {
  CounterFamily calls("demo_calls_total", "Calls.", outcomeLabels(), Exposure::seenSeries);
  EXPECT_EQ(written(calls), "# HELP demo_calls_total Calls.\n# TYPE demo_calls_total counter\n");
  // Index 2 is the empty outcome, so the new line names just the operation.
  calls.add({0, 2});
  EXPECT_EQ(
      written(calls),
      "# HELP demo_calls_total Calls.\n# TYPE demo_calls_total counter\ndemo_calls_total{operation=\"reboot\"} 1\n");
}

TEST(CounterFamilyTest, IndexesOutOfRangeCountNothing) {
  CounterFamily calls("demo_calls_total", "Calls.", outcomeLabels(), Exposure::seenSeries);
  // A value past its label's, or too few or too many labels.
  calls.add({2, 0});
  calls.add({0, 3});
  calls.add({0});
  calls.add({0, 0, 0});
  // An empty index list fits a family without labels, as in the next test, but not this one with
  // two.
  calls.add({});
  EXPECT_EQ(written(calls), "# HELP demo_calls_total Calls.\n# TYPE demo_calls_total counter\n");
  // Reading outside the range answers 0 rather than failing.
  EXPECT_EQ(calls.value({2, 0}), 0u);
}

TEST(CounterFamilyTest, AFamilyWithoutLabelsIsOneSeries) {
  CounterFamily total("demo_total", "All.", {}, Exposure::everySeries);
  total.add({}, 5);
  EXPECT_EQ(total.value({}), 5u);
  EXPECT_EQ(written(total), "# HELP demo_total All.\n# TYPE demo_total counter\ndemo_total 5\n");
}

TEST(CounterFamilyTest, CountsFromManyThreadsAreNeverLost) {
  CounterFamily calls("demo_calls_total", "Calls.", outcomeLabels(), Exposure::everySeries);
  constexpr int kThreads = 4;
  constexpr int kEach = 100000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&calls, t] {
      // t % 2 sends two of the four threads to each series, so both are contended and each ends at
      // 2 × 100000 = 200000.
      for (int i = 0; i < kEach; ++i) calls.add({static_cast<std::size_t>(t % 2), 0});
    });
  }
  // Writing while they count sees some count and never tears.
  for (int i = 0; i < 20; ++i) EXPECT_NE(written(calls).find("demo_calls_total{"), std::string::npos);
  // The exact totals hold only after the join, when no add() is still running.
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.value({0, 0}), std::uint64_t{kEach} * kThreads / 2);
  EXPECT_EQ(calls.value({1, 0}), std::uint64_t{kEach} * kThreads / 2);
}

}  // namespace
}  // namespace orvik::metrics
