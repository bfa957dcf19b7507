/*
 * Fills one registry with families of different kinds and checks the single text it produces.
 * Gauges and single counters take a callback that supplies their value, whereas counters() and
 * durations() hand back a reference through which the caller counts. The first test compares the
 * text exactly; the second has promtool judge a registry with harder values.
 */
#include "metrics/registry.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "metrics/process_metrics.hpp"
#include "support/promtool.hpp"

namespace orvik::metrics {
namespace {

TEST(RegistryTest, WritesEveryFamilyInTheOrderAdded) {
  Registry registry;
  // The gauge's callback increments this by reference, so it shows how often the registry asked
  // for a value.
  std::atomic<int> reads{0};
  registry.info("demo_build_info", "What was built.", {{"version", "1.0.0"}});
  registry.gauge("demo_open_connections", "Open connections.", [&] {
    ++reads;
    return 3.0;
  });
  // The reference is used after another family has been added, so later additions must not
  // invalidate it.
  auto& calls = registry.counters("demo_calls_total", "Calls.", {{"outcome", {"ok", "error"}}});
  registry.counter("demo_dropped_total", "Dropped.", [] { return 7.0; });
  calls.add({1});
  // Registering a gauge must not call its callback; still zero here, the count starts with the
  // first text().
  EXPECT_EQ(reads, 0);
  EXPECT_EQ(registry.text(),
            "# HELP demo_build_info What was built.\n"
            "# TYPE demo_build_info gauge\n"
            "demo_build_info{version=\"1.0.0\"} 1\n"
            "# HELP demo_open_connections Open connections.\n"
            "# TYPE demo_open_connections gauge\n"
            "demo_open_connections 3\n"
            "# HELP demo_calls_total Calls.\n"
            "# TYPE demo_calls_total counter\n"
            "demo_calls_total{outcome=\"ok\"} 0\n"
            "demo_calls_total{outcome=\"error\"} 1\n"
            "# HELP demo_dropped_total Dropped.\n"
            "# TYPE demo_dropped_total counter\n"
            "demo_dropped_total 7\n");
  // Values kept elsewhere are read at each writing, never before.
  (void)registry.text();
  // Two calls of text() make two reads, so a value is not kept from one writing to the next.
  EXPECT_EQ(reads, 2);
}

TEST(RegistryTest, PromtoolAcceptsEveryKindOfFamily) {
  if (!testsupport::promtoolInstalled()) GTEST_SKIP() << "promtool is not installed (package prometheus)";
  Registry registry;
  // The quote, backslash and newline in this label value, and the backslash and newline in the
  // help text below, reach promtool only after escaping.
  registry.info("demo_build_info", "What was built.", {{"version", "1.0.0 \"quoted\" \\ and\nnewline"}});
  registry.gauge("demo_open_connections", "Open connections.", [] { return 3.0; });
  registry.gauge("demo_budget_bytes", "Bytes \\ held\nnow.", [] { return 1.5e9; });
  registry.counter("demo_dropped_total", "Dropped.", [] { return 0.0; });
  auto& calls = registry.counters("demo_calls_total", "Calls.", {{"outcome", {"ok", "error", ""}}});
  // Only kind b is counted, so the series for a stays out of the text.
  auto& seen = registry.counters("demo_seen_total", "Seen.", {{"kind", {"a", "b"}}}, Exposure::seenSeries);
  auto& durations = registry.durations("demo_duration_seconds", "Durations.",
                                       {{"method", {"tools/call", "other"}}, {"error_type", {"", "-32602"}}},
                                       requestDurationBounds());
  registry.add(processMetrics());
  calls.add({0});
  seen.add({1}, 9);
  durations.observe({0, 0}, std::chrono::microseconds(80));
  // The first observation has an empty error_type and the second has -32602, so promtool sees
  // histogram series of one family with and without that label.
  durations.observe({1, 1}, std::chrono::seconds(400));
  const std::string text = registry.text();
  const auto verdict = testsupport::promtoolCheckMetrics(text);
  // A status of 0 means promtool accepted the text; on failure its output is shown together with
  // that text.
  EXPECT_EQ(verdict.status, 0) << verdict.output << text;
}

}  // namespace
}  // namespace orvik::metrics
