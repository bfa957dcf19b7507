/*
 * Checks process figures in three steps: parsing a stat line, computing the start time, and
 * writing the metrics of the running test process itself. Made-up input gives exact results in the
 * first two. The live figures differ from run to run, so they are compared with bounds, with each
 * other and with values read here straight from /proc. samples() turns the written text into a map
 * for those lookups.
 */
#include "metrics/process_metrics.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "support/promtool.hpp"

namespace orvik::metrics {
namespace {

// A stat line of proc(5) whose fields 14, 15, 22, 23 and 24 are 11, 4, 900,
// 2048000 and 300, after the command name `comm`.
std::string statLine(const std::string& comm) {
  return "4242 (" + comm +
         ") S 1 4242 4242 0 -1 4194560 100 0 0 0 11 4 0 0 20 0 3 0 900 2048000 300 18446744073709551615 1 1 0 0 0 0 "
         "0 4096 16384 0 0 0 17 1 0 0 0 0 0\n";
}

TEST(ProcessMetricsTest, ReadsTheStatFieldsWhateverTheCommandName) {
  // The command name may itself hold spaces and parentheses, so fields can be counted reliably
  // only from the last `)`. With `a) (b`, splitting at spaces or stopping at the first `)` would
  // shift the later fields.
  for (const std::string comm : {"orvik-mcp", "with space", "a) (b", "))", ""}) {
    const auto stat = parseProcStat(statLine(comm));
    ASSERT_TRUE(stat) << comm;
    // User and system time are added: 11 + 4 = 15 ticks.
    EXPECT_EQ(stat->cpuTicks, 15u) << comm;
    EXPECT_EQ(stat->startTicks, 900u) << comm;
    EXPECT_EQ(stat->virtualBytes, 2048000u) << comm;
    EXPECT_EQ(stat->residentPages, 300u) << comm;
  }
}

TEST(ProcessMetricsTest, RefusesWhatIsNotAStatLine) {
  // Refused are an empty line, a name without parentheses, a line that ends before the start time
  // in field 22, a letter where field 14 needs a number, and parentheses in the wrong order.
  const std::string cases[] = {
      "",
      "4242 orvik-mcp S 1",
      "4242 (orvik-mcp) S 1 4242 4242 0 -1 4194560 100 0 0 0 11 4 0 0",  // cut short
      "4242 (orvik-mcp) S 1 4242 4242 0 -1 4194560 100 0 0 0 x 4 0 0 20 0 3 0 900 2048000 300",
      ") (",
  };
  for (const auto& line : cases) EXPECT_FALSE(parseProcStat(line)) << line;
}

TEST(ProcessMetricsTest, TheStartTimeIsCountedFromBootInTheRealTime) {
  // The start is realNow - sinceBootNow + startTicks / ticksPerSecond. In the second row that is
  // 1800000000 - 1000 + 900 = 1799999900; in the last, 1800000000.5 - 2.5 + 1 = 1799999999.
  const struct {
    std::uint64_t startTicks;
    double ticksPerSecond, realNow, sinceBootNow, start;
  } cases[] = {
      {0, 100, 1800000000, 1000, 1799999000},       // at boot
      {90000, 100, 1800000000, 1000, 1799999900},   // 900 s after boot, 100 s ago
      {100000, 100, 1800000000, 1000, 1800000000},  // just now
      {250, 250, 1800000000.5, 2.5, 1799999999},    // another tick rate
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(startTimeSeconds(c.startTicks, c.ticksPerSecond, c.realNow, c.sinceBootNow), c.start)
        << c.startTicks;
  }
}

// The boot time ("btime") in /proc/stat, where this process can read it.
std::optional<double> bootTime() {
  // If the file cannot be opened, the first getline fails and the result is empty, which makes the
  // caller leave out its comparison.
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.starts_with("btime ")) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

// name → value of each unlabelled sample in `text`.
std::map<std::string, double> samples(const std::string& text) {
  std::map<std::string, double> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    // The name ends at the first space, which holds for unlabelled samples; a label value could
    // contain a space itself.
    const auto space = line.find(' ');
    out[line.substr(0, space)] = std::stod(line.substr(space + 1));
  }
  return out;
}

TEST(ProcessMetricsTest, WritesThisProcessAsItIs) {
  TextWriter out;
  processMetrics()->write(out);
  const std::string text = std::move(out).text();
  const auto values = samples(text);
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(values.contains("process_start_time_seconds")) << text;
  // The start time comes from clock readings and may round slightly past now, hence the extra
  // second. The lower limit relies on the test process being less than an hour old.
  EXPECT_LE(values.at("process_start_time_seconds"), now + 1);
  EXPECT_GT(values.at("process_start_time_seconds"), now - 3600);
  // The same as from the boot time and the start in /proc/self/stat, within
  // the clocks' rounding.
  const auto btime = bootTime();
  std::ifstream self("/proc/self/stat");
  const std::string line((std::istreambuf_iterator<char>(self)), std::istreambuf_iterator<char>());
  const auto stat = parseProcStat(line);
  ASSERT_TRUE(stat);
  if (btime) {
    // btime is in whole seconds, so up to a second can be lost there; 1.5 leaves room for that and
    // for the other clocks.
    EXPECT_NEAR(values.at("process_start_time_seconds"),
                *btime + static_cast<double>(stat->startTicks) / static_cast<double>(::sysconf(_SC_CLK_TCK)), 1.5);
  }
  EXPECT_GT(values.at("process_resident_memory_bytes"), 0);
  EXPECT_GE(values.at("process_virtual_memory_bytes"), values.at("process_resident_memory_bytes"));
  EXPECT_GE(values.at("process_open_fds"), 3);  // standard input, output and error at least
  EXPECT_GE(values.at("process_max_fds"), values.at("process_open_fds"));
  // Zero is valid here, as a short run may not have used a full tick yet.
  EXPECT_GE(values.at("process_cpu_seconds_total"), 0);
  // The skip comes last so that the checks above still run where promtool is missing.
  if (!testsupport::promtoolInstalled()) GTEST_SKIP() << "promtool is not installed (package prometheus)";
  const auto verdict = testsupport::promtoolCheckMetrics(text);
  EXPECT_EQ(verdict.status, 0) << verdict.output << text;
}

TEST(ProcessMetricsTest, CountsADescriptorOpenedSinceTheLastWrite) {
  // Each call builds the family anew and writes it, so the descriptors are counted again. Only the
  // differences between calls are compared, which cancels whatever the process holds open
  // throughout.
  const auto openNow = [] {
    TextWriter out;
    processMetrics()->write(out);
    return samples(std::move(out).text()).at("process_open_fds");
  };
  const double before = openNow();
  // Duplicating standard output takes exactly one more descriptor without needing a file. The
  // assertion stops the test if none was obtained, before the count is compared.
  const int fd = ::dup(1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(openNow(), before + 1);
  ::close(fd);
  EXPECT_EQ(openNow(), before);
}

}  // namespace
}  // namespace orvik::metrics
