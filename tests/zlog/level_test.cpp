/*
 * Checks how a configured level name becomes a threshold and what that threshold lets through.
 * Names map to levels, NewLogger makes the result the global level, and records below it are
 * dropped before they reach the output. Since that level is shared by the whole process, tests
 * that create a logger hold a ScopedGlobalLevel.
 */
#include "zlog/level.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"
#include "zlog/logger.hpp"

namespace orvik::zlog {
namespace {

using testing::CapturedFd;
using testing::ScopedGlobalLevel;

// Everything outside the five accepted names falls back to Info, even "trace" and "panic", which
// are real level texts.
TEST(Level, ConfigNameIsExactAndCaseSensitive) {
  struct Case {
    std::string name;
    Level expected;
  };
  const Case cases[] = {
      {"debug", Level::Debug},  {"info", Level::Info},  {"warn", Level::Warn},  {"error", Level::Error},
      {"fatal", Level::Fatal},  {"trace", Level::Info}, {"panic", Level::Info}, {"", Level::Info},
      {"WARN", Level::Info},    {"Info", Level::Info},  {"Debug", Level::Info}, {" warn", Level::Info},
      {"warning", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(levelFromConfig(c.name), c.expected) << '"' << c.name << '"';
}

TEST(Level, Texts) {
  const std::pair<Level, std::string_view> cases[] = {
      {Level::Trace, "trace"}, {Level::Debug, "debug"}, {Level::Info, "info"},   {Level::Warn, "warn"},
      {Level::Error, "error"}, {Level::Fatal, "fatal"}, {Level::Panic, "panic"},
  };
  for (const auto& [level, text] : cases) EXPECT_EQ(levelText(level), text);
}

// Which record levels reach standard output for each configured level.
TEST(Level, ConfiguredLevelFiltersRecords) {
  struct Case {
    std::string configured;
    std::string expectedLevels;  // initials of the records written
  };
  const Case cases[] = {
      {"debug", "dIWEFP"}, {"info", "IWEFP"}, {"warn", "WEFP"},   {"error", "EFP"},
      {"fatal", "FP"},     {"WARN", "IWEFP"}, {"trace", "IWEFP"}, {"", "IWEFP"},
  };
  for (const auto& c : cases) {
    ScopedGlobalLevel restore;
    // Colours must be off because the last character of each line is read below: a bold message
    // would end in a reset sequence, whose last character is "m".
    testing::ScopedEnv noColor("NO_COLOR", "1");
    CapturedFd out, err;
    auto lg = NewLogger({.LogLevel = c.configured}, {.stdoutFd = out.fd(), .stderrFd = err.fd(), .cwd = "/"});
    EXPECT_EQ(globalLevel(), levelFromConfig(c.configured));
    lg.trace().msg("t");
    lg.debug().msg("d");
    lg.info().msg("I");
    lg.warn().msg("W");
    lg.error().msg("E");
    // Neither this call nor the next ends the process; the expected "FP" relies on both returning.
    lg.fatal().msg("F");
    lg.panic().msg("P");
    // A writer thread does the output, so the capture is complete only after the flush.
    ASSERT_TRUE(lg.flush());
    std::string seen;
    std::istringstream lines(out.text());
    for (std::string line; std::getline(lines, line);) seen += line.back();
    EXPECT_EQ(seen, c.expectedLevels) << "configured " << c.configured;
    EXPECT_EQ(err.text(), "");
  }
}

// A disabled event still accepts the whole chain of calls and discards it. The error event below
// is enabled but never gets msg(), so it writes nothing either and the output stays empty.
TEST(Level, RecordBelowMinimumIsInert) {
  ScopedGlobalLevel restore;
  CapturedFd out;
  auto lg = NewLogger({.LogLevel = "error"}, {.stdoutFd = out.fd()});
  auto ev = lg.info();
  EXPECT_FALSE(ev.enabled());
  ev.str("k", "v").int64("n", 1).err(Error("boom")).msg("dropped");
  EXPECT_TRUE(lg.error().enabled());
  ASSERT_TRUE(lg.flush());
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace orvik::zlog
