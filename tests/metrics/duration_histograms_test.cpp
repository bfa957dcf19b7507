/*
 * Feeds durations to observe() and reads them back as cumulative counts from series() or as the
 * text of write(). Bounds and sums are in seconds, and a bound includes its own value. A
 * cumulative vector has one entry more than there are bounds: the last is +Inf and so equals the
 * number of observations.
 */
#include "metrics/duration_histograms.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace orvik::metrics {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

DurationHistograms demo() {
  // Returned as a temporary, the object is built directly in the caller's variable, with no copy
  // or move. Three bounds give four cumulative entries.
  return DurationHistograms("demo_duration_seconds", "How long.", {{"operation", {"reboot", "led-on"}}},
                            {0.001, 0.5, 2});
}

// Each row is a single observation. 1000000 ns sits on the 0.001 bound and counts there, while
// 1000001 ns passes it and first counts under 0.5. A negative duration lands where zero does, and
// an hour passes the last bound and counts under +Inf alone.
TEST(DurationHistogramsTest, ADurationCountsInTheFirstBucketItDoesNotPass) {
  const struct {
    nanoseconds d;
    std::vector<std::uint64_t> cumulative;  // le 0.001, 0.5, 2, +Inf
  } cases[] = {
      {nanoseconds(0), {1, 1, 1, 1}},       {nanoseconds(-5), {1, 1, 1, 1}},
      {microseconds(1000), {1, 1, 1, 1}},  // on a bound: at most it
      {nanoseconds(1000001), {0, 1, 1, 1}}, {milliseconds(500), {0, 1, 1, 1}},
      {milliseconds(501), {0, 0, 1, 1}},    {milliseconds(2000), {0, 0, 1, 1}},
      {milliseconds(2001), {0, 0, 0, 1}},   {std::chrono::hours(1), {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // A fresh object for each case keeps earlier observations out of its counts.
    auto h = demo();
    h.observe({1}, c.d);
    EXPECT_EQ(h.series({1}).cumulative, c.cumulative) << c.d.count() << " ns";
    EXPECT_EQ(h.series({0}).cumulative, (std::vector<std::uint64_t>{0, 0, 0, 0}));
  }
}

TEST(DurationHistogramsTest, WritesObservedSeriesInSeconds) {
  auto h = demo();
  h.observe({0}, microseconds(250));
  h.observe({0}, milliseconds(750));
  // 0.25 ms counts from 0.001 on, 750 ms from 2 on and 3 s in +Inf alone, giving 1, 1, 2, 3. The
  // sum is 0.00025 + 0.75 + 3 = 3.75025. The operation led-on was not observed and is not written.
  h.observe({0}, std::chrono::seconds(3));
  TextWriter out;
  h.write(out);
  EXPECT_EQ(std::move(out).text(),
            "# HELP demo_duration_seconds How long.\n"
            "# TYPE demo_duration_seconds histogram\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"0.001\"} 1\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"0.5\"} 1\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"2\"} 2\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"+Inf\"} 3\n"
            "demo_duration_seconds_sum{operation=\"reboot\"} 3.75025\n"
            "demo_duration_seconds_count{operation=\"reboot\"} 3\n");
}

TEST(DurationHistogramsTest, IndexesOutOfRangeObserveNothing) {
  auto h = demo();
  h.observe({2}, milliseconds(1));
  h.observe({0, 0}, milliseconds(1));
  TextWriter out;
  h.write(out);
  EXPECT_EQ(std::move(out).text(), "# HELP demo_duration_seconds How long.\n# TYPE demo_duration_seconds histogram\n");
  // A series that does not exist still reads as four zeros, so its buckets can be indexed like
  // those of a real one.
  EXPECT_EQ(h.series({2}).cumulative, (std::vector<std::uint64_t>{0, 0, 0, 0}));
}

TEST(DurationHistogramsTest, ObservationsFromManyThreadsAreNeverLost) {
  auto h = demo();
  constexpr int kThreads = 4;
  constexpr int kEach = 50000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&h] {
      // 1 ms lies on the first bound and counts there; 600 ms passes 0.5 and first counts under 2.
      for (int i = 0; i < kEach; ++i) h.observe({0}, milliseconds(i % 3 == 0 ? 1 : 600));
    });
  }
  // These writes overlap the observations on purpose; their text is not compared because the
  // counts in it depend on timing.
  for (int i = 0; i < 20; ++i) {
    TextWriter out;
    h.write(out);
  }
  for (auto& t : threads) t.join();
  const auto s = h.series({0});
  EXPECT_EQ(s.cumulative.back(), std::uint64_t{kThreads} * kEach);
  // The multiples of 3 below 50000 number (50000 + 2) / 3 = 16667, rounding up because 0 is one of
  // them. Four threads make 66668 fast observations.
  const std::uint64_t fast = std::uint64_t{kThreads} * ((kEach + 2) / 3);
  EXPECT_EQ(s.cumulative[0], fast);
  EXPECT_EQ(s.cumulative[2], std::uint64_t{kThreads} * kEach);
  // The remaining 133332 observations take 0.6 s each, so the sum is near 66.668 + 79999.2 =
  // 80065.868. Fractions such as 0.6 are inexact in binary, hence the tolerance.
  EXPECT_NEAR(s.sum,
              static_cast<double>(fast) * 0.001 + static_cast<double>(std::uint64_t{kThreads} * kEach - fast) * 0.6,
              1e-6);
}

TEST(DurationHistogramsTest, RequestBoundsAscendFromMicrosecondsToMinutes) {
  const auto bounds = requestDurationBounds();
  ASSERT_FALSE(bounds.empty());
  EXPECT_TRUE(std::is_sorted(bounds.begin(), bounds.end()));
  EXPECT_LE(bounds.front(), 0.0001);
  EXPECT_GE(bounds.back(), 300);
}

}  // namespace
}  // namespace orvik::metrics
