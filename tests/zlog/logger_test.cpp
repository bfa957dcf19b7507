/*
 * Builds loggers over captured standard output and error, logs a few records, and compares the
 * JSON file and the console text with exact strings or fragments. Fixture fixes what would make
 * that text vary: clock, time zone, colours and the console's directory. Records are read back
 * after flush(), or after the logger is destroyed, not straight after the logging call. Expected
 * callers are worked out from std::source_location values taken next to the logging statement, so
 * moving either line by itself breaks those tests.
 */
#include "zlog/logger.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <source_location>

#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using testing::CapturedFd;
using testing::ScopedEnv;
using testing::ScopedGlobalLevel;
using testing::ScopedTimeZone;
using testing::ScopedUmask;
using testing::TempDir;
using testing::utc;

// The 123 milliseconds never show in a record: the expected time is "2025-04-20T02:40:37Z", in
// whole seconds.
const auto kInstant = utc(2025, 4, 20, 2, 40, 37, 123);

// A logger on captured output with a fixed clock, in UTC, without colours.
struct Fixture {
  ScopedGlobalLevel restoreLevel;
  ScopedTimeZone tz{"UTC0"};
  ScopedEnv noColor{"NO_COLOR", "1"};
  // Loggers are given only these descriptors, so a test declares the fixture before its logger,
  // which is then destroyed while both are still open.
  CapturedFd out, err;

  // An empty level becomes "debug", so a test that is not about levels can leave it out and still
  // see its info records.
  Logger make(LogConfig config) {
    if (config.LogLevel.empty()) config.LogLevel = "debug";
    return NewLogger(config,
                     {.stdoutFd = out.fd(), .stderrFd = err.fd(), .clock = [] { return kInstant; }, .cwd = "/nowhere"});
  }
};

// The caller text of a record begun on the line after `before`.
std::string callerOf(const std::source_location& before) {
  return std::string(before.file_name()) + ":" + std::to_string(before.line() + 1);
}

// The caller as a console relative to "/nowhere" shows it: an absolute file
// name becomes relative; a relative one (the compiler records those when a
// compiler cache rewrites paths) is shown as it is.
std::string consoleCallerOf(const std::source_location& before) {
  std::string caller = callerOf(before);
  // One ".." climbs from "/nowhere" to the root, so "/src/a.cpp:5" is expected as
  // "../src/a.cpp:5".
  return caller.starts_with('/') ? caller.replace(0, 1, "../") : caller;
}

// In the file, fields keep the order of the calls (zeta, alpha, error) between level and time. The
// console moves error to the front and sorts the rest, so the same record ends in "error=e alpha=a
// zeta=z".
TEST(Logger, JsonRecordMembersInOrder) {
  Fixture f;
  TempDir dir;
  auto lg = f.make({.LogDir = dir.path().string(), .LogFileName = "app.log", .MaxSize = 1});

  auto here = std::source_location::current();
  lg.info().err(Error("boom")).msg("started");
  auto here2 = std::source_location::current();
  // Completed by send(), the record has no message member, and on the console its fields follow
  // the ">" directly.
  lg.warn().str("zeta", "z").str("alpha", "a").err(Error("e")).send();
  ASSERT_TRUE(lg.flush());

  std::string expected =
      R"({"level":"info","error":"boom","time":"2025-04-20T02:40:37Z","caller":")" + callerOf(here) +
      R"(","message":"started"})"
      "\n" +
      R"({"level":"warn","zeta":"z","alpha":"a","error":"e","time":"2025-04-20T02:40:37Z","caller":")" +
      callerOf(here2) + "\"}\n";
  EXPECT_EQ(testing::readFile(dir.path() / "app.log"), expected);
  EXPECT_EQ(f.err.text(), "");

  // The console shows the same records; the caller is absolute here because
  // it lies outside the console's directory.
  std::string console = f.out.text();
  EXPECT_EQ(console, "2025-04-20T02:40:37Z INF " + consoleCallerOf(here) +
                         " > started error=boom\n"
                         "2025-04-20T02:40:37Z WRN " +
                         consoleCallerOf(here2) + " > error=e alpha=a zeta=z\n");
}

TEST(Logger, FieldTypes) {
  Fixture f;
  TempDir dir;
  auto lg = f.make({.LogDir = dir.path().string(), .LogFileName = "app.log", .MaxSize = 1});
  // 18446744073709551615 is 2^64 - 1, which would not survive a trip through a signed integer or a
  // double. JSON has no number for NaN or infinity, so those two are expected as strings.
  lg.info()
      .str("s", "a\"b\n")
      .int64("i", -42)
      .uint64("u", 18446744073709551615ull)
      .dbl("d", 1.5)
      .dbl("nan", std::numeric_limits<double>::quiet_NaN())
      .dbl("inf", -std::numeric_limits<double>::infinity())
      .boolean("b", true)
      .err(Error())  // no error: no member
      .msg("");
  ASSERT_TRUE(lg.flush());
  std::string line = testing::readFile(dir.path() / "app.log");
  // The cut falls before ",\"time\"", so the expected text has no closing brace and does not
  // depend on the caller that follows.
  EXPECT_EQ(
      line.substr(0, line.find(",\"time\"")),
      R"({"level":"info","s":"a\"b\n","i":-42,"u":18446744073709551615,"d":1.5,"nan":"NaN","inf":"-Inf","b":true)");
  // An empty message is left out altogether, just as with send().
  EXPECT_EQ(line.find("\"message\""), std::string::npos);
  EXPECT_EQ(line.back(), '\n');
}

// The caller is the statement that completes the record, not the one that
// begins it, also when the record is completed lines later.
TEST(Logger, CallerIsWhereTheRecordIsCompleted) {
  Fixture f;
  TempDir dir;
  auto lg = f.make({.LogDir = dir.path().string(), .LogFileName = "app.log", .MaxSize = 1});
  auto ev = lg.error();
  ev.str("k", "v");
  auto beforeMsg = std::source_location::current();
  ev.msg("later");
  auto ev2 = lg.info();
  auto beforeSend = std::source_location::current();
  ev2.send();
  lg.warn().str("k", "v").msg("chained");
  // Taken after the chained statement rather than before it, hence the minus one below where the
  // others add one.
  auto afterChain = std::source_location::current();
  ASSERT_TRUE(lg.flush());

  const std::string expected[] = {callerOf(beforeMsg), callerOf(beforeSend),
                                  std::string(afterChain.file_name()) + ":" + std::to_string(afterChain.line() - 1)};
  std::istringstream lines(testing::readFile(dir.path() / "app.log"));
  std::size_t i = 0;
  for (std::string line; std::getline(lines, line); ++i) {
    // Stops an extra record from indexing past the array; the count after the loop catches a
    // missing one.
    ASSERT_LT(i, std::size(expected)) << line;
    EXPECT_NE(line.find("\"caller\":\"" + expected[i] + "\""), std::string::npos) << line;
  }
  EXPECT_EQ(i, std::size(expected));
  // Dropping the first character removes the leading slash of an absolute name, so the text is
  // found behind the console's "../" and also when the compiler recorded a relative name.
  EXPECT_NE(f.out.text().find(callerOf(beforeMsg).substr(1) + " > later"), std::string::npos) << f.out.text();
}

TEST(Logger, ConsoleCallerRelativeToWorkingDirectory) {
  ScopedGlobalLevel restoreLevel;
  ScopedEnv noColor("NO_COLOR", "1");
  CapturedFd out;
  std::string file = std::source_location::current().file_name();
  // The console's directory is cut out of this name, which works only if the name is absolute.
  if (!file.starts_with('/')) GTEST_SKIP() << "the compiler recorded a relative file name: " << file;
  std::string dir = file.substr(0, file.rfind('/'));
  auto lg = NewLogger({.LogLevel = "info"}, {.stdoutFd = out.fd(), .cwd = dir});
  auto here = std::source_location::current();
  lg.info().msg("x");
  ASSERT_TRUE(lg.flush());
  // The space before the file name shows that no directory part is left in front of it. Searching
  // from there also skips the time, as this logger has no fixed clock.
  EXPECT_NE(out.text().find(" logger_test.cpp:" + std::to_string(here.line() + 1) + " > x\n"), std::string::npos)
      << out.text();
}

TEST(Logger, NoFileWithoutFileName) {
  Fixture f;
  TempDir dir;
  auto lg = f.make({.LogDir = (dir.path() / "logs").string(), .LogFileName = ""});
  lg.info().msg("console only");
  ASSERT_TRUE(lg.flush());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "logs"));
  EXPECT_TRUE(testing::listNames(dir.path() / "logs").empty());
  EXPECT_NE(f.out.text().find("console only"), std::string::npos);
}

TEST(Logger, EmptyDirMeansWorkingDirectory) {
  Fixture f;
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // There is no flush here: destroying the logger must be enough to get the record into the
    // file. The scope also ends before the working directory is changed back, so a relative path
    // resolved late still lands in `dir`.
    auto lg = f.make({.LogDir = "", .LogFileName = "bare.log", .MaxSize = 1});
    lg.info().msg("here");
  }
  std::filesystem::current_path(old);
  EXPECT_NE(testing::readFile(dir.path() / "bare.log").find("\"message\":\"here\""), std::string::npos);
}

TEST(Logger, CreatesDirectoryWithAllParents) {
  Fixture f;
  // With no bits masked, the modes below are exactly the ones asked for. The logger asks for 0777,
  // while RotatingFile creates missing directories with 0755.
  ScopedUmask umask(0);
  TempDir dir;
  auto logs = dir.path() / "a" / "b" / "c";
  f.make({.LogDir = logs.string(), .LogFileName = "app.log"});
  EXPECT_TRUE(std::filesystem::is_directory(logs));
  EXPECT_EQ(testing::modeOf(logs), 0777u);
  EXPECT_EQ(testing::modeOf(dir.path() / "a"), 0777u);
  // The file itself waits for its first record.
  EXPECT_TRUE(testing::listNames(logs).empty());
  EXPECT_EQ(f.err.text(), "");
}

TEST(Logger, DirectoryFailureNotice) {
  struct Case {
    std::string level;
    bool expectNotice;
  };
  // The notice is itself an error record, so a logger at level fatal holds it back. The closing
  // record is logged at fatal to pass all three levels, and the test relies on msg() returning
  // there.
  const Case cases[] = {{"info", true}, {"error", true}, {"fatal", false}};
  for (const auto& c : cases) {
    Fixture f;
    TempDir dir;
    testing::writeFile(dir.path() / "file", "x");
    std::string logs = (dir.path() / "file" / "logs").string();
    auto lg = f.make({.LogLevel = c.level, .LogDir = logs, .LogFileName = ""});
    // The error names the component that is in the way.
    std::string expected =
        R"({"level":"error","error":"mkdir )" + (dir.path() / "file").string() +
        R"(: Not a directory","time":"2025-04-20T02:40:37Z","message":"Failed to create log directory"})"
        "\n";
    EXPECT_EQ(f.err.text(), c.expectNotice ? expected : "") << c.level;
    // The logger works all the same.
    lg.fatal().msg("still here");
    ASSERT_TRUE(lg.flush());
    EXPECT_NE(f.out.text().find("still here"), std::string::npos);
  }
}

// A record that one writer fails to take still reaches the other; every
// failure is reported on standard error.
TEST(Logger, FailingConsoleDoesNotStopTheFile) {
  // Writing to a pipe without a reader raises SIGPIPE, which ends the process by default; ignored,
  // it leaves write() to fail with "Broken pipe".
  testing::ScopedSignalIgnore noSigpipe(SIGPIPE);
  testing::Pipe noReader;
  noReader.closeRead();
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    const char* name;
    int stdoutFd;
    std::string reason;
  };
  const Case cases[] = {
      {"closed descriptor", -1, "write: Bad file descriptor"},
      {"full device", full, "write: No space left on device"},
      {"pipe without reader", noReader.writeFd(), "write: Broken pipe"},
  };
  for (const auto& c : cases) {
    Fixture f;
    TempDir dir;
    auto lg = NewLogger({.LogLevel = "info", .LogDir = dir.path().string(), .LogFileName = "app.log", .MaxSize = 1},
                        {.stdoutFd = c.stdoutFd, .stderrFd = f.err.fd(), .clock = [] { return kInstant; }});
    lg.info().msg("one");
    lg.info().msg("two");
    ASSERT_TRUE(lg.flush()) << c.name;
    std::string report = "zlog: could not write record: " + c.reason + "\n";
    // Two records give two reports: a repeated failure is not reported just once.
    EXPECT_EQ(f.err.text(), report + report) << c.name;
    std::string file = testing::readFile(dir.path() / "app.log");
    EXPECT_NE(file.find("\"message\":\"one\"}\n{"), std::string::npos) << c.name << ": " << file;
    EXPECT_NE(file.find("\"message\":\"two\"}\n"), std::string::npos) << c.name << ": " << file;
  }
  ::close(full);
}

// A file that cannot be opened: the console still gets every record, and
// each failure is reported.
TEST(Logger, FailingFileDoesNotStopTheConsole) {
  Fixture f;
  TempDir dir;
  testing::writeFile(dir.path() / "file", "x");
  auto logs = (dir.path() / "file").string();
  auto lg = f.make({.LogLevel = "info", .LogDir = logs, .LogFileName = "app.log", .MaxSize = 1});
  // Whatever construction already reported is cut off, so only the output caused by the two
  // records is compared.
  std::string notice = f.err.text();
  lg.info().msg("one");
  lg.info().msg("two");
  ASSERT_TRUE(lg.flush());
  std::string report = f.err.text().substr(notice.size());
  std::string line =
      "zlog: could not write record: error getting log file info: stat " + logs + "/app.log: Not a directory\n";
  EXPECT_EQ(report, line + line);
  EXPECT_NE(f.out.text().find("one"), std::string::npos);
  EXPECT_NE(f.out.text().find("two"), std::string::npos);
}

TEST(Logger, DefaultLoggerWritesNothing) {
  Logger lg;
  EXPECT_FALSE(lg.panic().enabled());
  // Besides writing nothing, completing a panic record on a default logger has to return normally.
  lg.panic().str("k", "v").msg("nowhere");
}

TEST(Logger, CopiesShareWriters) {
  Fixture f;
  TempDir dir;
  auto lg = f.make({.LogDir = dir.path().string(), .LogFileName = "app.log", .MaxSize = 1});
  Logger copy = lg;
  lg.info().msg("a");
  copy.info().msg("b");
  // "a" was logged through the other copy, yet this flush must cover it too, as the file is read
  // right after.
  ASSERT_TRUE(copy.flush());
  std::string text = testing::readFile(dir.path() / "app.log");
  EXPECT_LT(text.find("\"a\""), text.find("\"b\""));
}

}  // namespace
}  // namespace orvik::zlog
