/*
 * Checks the pieces of the text format, then the writer that joins them into lines. Escaping,
 * number formatting and name rules are tables of input and expected result; the TextWriter tests
 * compare its whole output. There family() writes the HELP and TYPE lines, sample() one value, and
 * histogram() the bucket, sum and count lines without a header.
 */
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace orvik::metrics {
namespace {

// Backslash, double quote and newline are escaped; tabs, UTF-8 text and the format's own braces,
// commas and equals signs pass unchanged. In the raw strings `\n` is a backslash and an n, not a
// newline. The case with all three in a row catches double escaping: replacing quotes before
// backslashes would double the backslash just added.
TEST(ExpositionTest, EscapesLabelValues) {
  const struct {
    std::string value;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"tools/call", "tools/call"},
      {R"(back\slash)", R"(back\\slash)"},
      {R"(say "hi")", R"(say \"hi\")"},
      {"two\nlines", R"(two\nlines)"},
      {"\\\"\n", R"(\\\"\n)"},
      {"tab\tstays", "tab\tstays"},
      {"電源 ✓", "電源 ✓"},
      {"{curly}=,", "{curly}=,"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeLabelValue(c.value), c.escaped) << c.value;
}

// Help text stands unquoted on its line, so a double quote needs no escape. A raw newline would
// end the line early and must still be escaped.
TEST(ExpositionTest, EscapesHelpButNotQuotes) {
  const struct {
    std::string help;
    std::string escaped;
  } cases[] = {
      {"Plain text.", "Plain text."},
      {R"(a\b)", R"(a\\b)"},
      {"first\nsecond", R"(first\nsecond)"},
      {R"(a "quoted" word)", R"(a "quoted" word)"},
  };
  for (const auto& c : cases) EXPECT_EQ(escapeHelp(c.help), c.escaped) << c.help;
}

// The text uses few digits but must still give back the same double, so 0.1 stays "0.1". Large
// whole numbers such as 123456789012 are written out, while 1e21 and 1e-05 take an exponent.
// Negative zero keeps its sign. Comparing text also lets NaN be checked, which as a number is not
// equal to itself.
TEST(ExpositionTest, FormatsValuesSoThatTheyReadBack) {
  const struct {
    double value;
    std::string text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2, "-2"},
      {0.5, "0.5"},
      {0.00025, "0.00025"},
      {0.0001, "0.0001"},
      {0.0005, "0.0005"},
      {0.1, "0.1"},
      {300, "300"},
      {1e6, "1000000"},
      {1.5e9, "1500000000"},
      {1e-05, "1e-05"},
      {123456789012, "123456789012"},
      {1e21, "1e+21"},
      {1797583979.23, "1797583979.23"},
      {-0.0, "-0"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatValue(c.value), c.text) << c.value;
}

// A colon is allowed in metric names but not in label names. Two leading underscores are refused
// for labels, where Prometheus reserves them, yet pass for metrics; a single one passes for both.
TEST(ExpositionTest, TellsNamesFromOthers) {
  const struct {
    std::string name;
    bool metric;
    bool label;
  } cases[] = {
      {"orvik_mcp_tool_calls_total", true, true},
      {"_leading_underscore", true, true},
      {"ns:rule:total", true, false},
      {"__reserved", true, false},
      {"Mixed9Case", true, true},
      {"9starts_with_digit", false, false},
      {"has-dash", false, false},
      {"has space", false, false},
      {"", false, false},
      {"é", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isMetricName(c.name), c.metric) << c.name;
    EXPECT_EQ(isLabelName(c.name), c.label) << c.name;
  }
}

TEST(ExpositionTest, WritesAFamilyAndItsSamples) {
  TextWriter out;
  out.family("demo_requests_total", "Requests, by \\ path\nclass.", MetricType::counter);
  // The empty error_type is dropped together with its comma, so path_class and note end up side by
  // side.
  const std::vector<LabelPair> labels{{"path_class", "mcp"}, {"error_type", ""}, {"note", "a\"b"}};
  // This is the largest 64-bit count, 2^64 - 1. It has to be written as an integer, since a double
  // would round it to 18446744073709551616.
  out.sample("demo_requests_total", labels, std::uint64_t{18446744073709551615u});
  out.sample("demo_requests_total", {}, 0.25);
  EXPECT_EQ(out.text(),
            "# HELP demo_requests_total Requests, by \\\\ path\\nclass.\n"
            "# TYPE demo_requests_total counter\n"
            "demo_requests_total{path_class=\"mcp\",note=\"a\\\"b\"} 18446744073709551615\n"
            "demo_requests_total 0.25\n");
}

TEST(ExpositionTest, WritesAHistogramSeriesWithCumulativeBucketsSumAndCount) {
  TextWriter out;
  const std::vector<LabelPair> labels{{"operation", "reboot"}};
  const std::vector<std::string> bounds{"0.001", "0.5", "2"};
  // The counts are already cumulative: one observation up to 0.001, two more up to 0.5, none up to
  // 2 and one above. The last entry supplies both the +Inf bucket and the _count line.
  const std::vector<std::uint64_t> cumulative{1, 3, 3, 4};
  out.histogram("demo_duration_seconds", labels, bounds, cumulative, 7.25);
  EXPECT_EQ(out.text(),
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"0.001\"} 1\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"0.5\"} 3\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"2\"} 3\n"
            "demo_duration_seconds_bucket{operation=\"reboot\",le=\"+Inf\"} 4\n"
            "demo_duration_seconds_sum{operation=\"reboot\"} 7.25\n"
            "demo_duration_seconds_count{operation=\"reboot\"} 4\n");
}

TEST(ExpositionTest, AHistogramWithoutLabelsStillNamesItsBuckets) {
  TextWriter out;
  const std::vector<std::string> bounds{"1"};
  const std::vector<std::uint64_t> cumulative{0, 2};
  // With no labels, le comes first in the braces without a leading comma, and the sum and count
  // lines have no braces at all.
  out.histogram("demo_seconds", {}, bounds, cumulative, 3);
  EXPECT_EQ(out.text(),
            "demo_seconds_bucket{le=\"1\"} 0\n"
            "demo_seconds_bucket{le=\"+Inf\"} 2\n"
            "demo_seconds_sum 3\n"
            "demo_seconds_count 2\n");
}

}  // namespace
}  // namespace orvik::metrics
