// The logger's queue and writer thread seen from outside: records go out in
// order, a full queue drops ordinary records with a report and keeps
// must-keep ones, a stuck console holds up no caller, and the last copy
// going writes out what is queued or, stuck, gives up after the drain limit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wait_for.hpp"
#include "test_support.hpp"
#include "zlog/json_reader.hpp"
#include "zlog/logger.hpp"

namespace orvik::zlog {
namespace {

using namespace std::chrono_literals;
using testing::CapturedFd;
using testing::Pipe;
using testing::ScopedGlobalLevel;
using testing::TempDir;
using testsupport::waitFor;

// A console nobody reads: a pipe whose buffer is full, so that the writer
// thread's first write to it waits. release() starts reading it to the end;
// so does a watchdog after twice the wait limit, so that a logger that writes
// on its callers' threads fails these tests instead of hanging them.
class StuckConsole {
 public:
  StuckConsole() {
    pipe_.fill();
    watchdog_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (!releasedNow_.wait_for(lock, 2 * testsupport::kWaitLimit, [this] { return released_; })) startReading();
    });
  }
  ~StuckConsole() {
    release();
    watchdog_.join();
    pipe_.closeWrite();
    reader_.join();
  }
  StuckConsole(const StuckConsole&) = delete;
  StuckConsole& operator=(const StuckConsole&) = delete;

  int fd() const { return pipe_.writeFd(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      startReading();
    }
    releasedNow_.notify_all();
  }

  // True once `text` has been read from the console, after release(); false
  // after the wait limit.
  bool waitShown(const std::string& text) {
    return waitFor([&] {
      std::lock_guard lock(mutex_);
      return shown_.find(text) != std::string::npos;
    });
  }

 private:
  void startReading() {  // with mutex_ held
    if (std::exchange(released_, true)) return;
    reader_ = std::thread([this] {
      char buf[65536];
      for (ssize_t n; (n = ::read(pipe_.readFd(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        std::lock_guard lock(mutex_);
        shown_.append(buf, static_cast<std::size_t>(n));
      }
    });
  }

  Pipe pipe_;
  std::mutex mutex_;
  std::condition_variable releasedNow_;
  bool released_ = false;
  std::string shown_;  // everything read so far
  std::thread reader_;
  std::thread watchdog_;
};

// The file's records, each as its message, and for a report of drops the
// counts it gives.
std::vector<std::string> messages(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::istringstream lines(testing::readFile(file));
  for (std::string line; std::getline(lines, line);) {
    auto record = parseJsonObject(line);
    if (!record) {
      out.push_back("unreadable: " + line);
      continue;
    }
    std::string message, counts;
    for (const auto& m : record->members) {
      if (m.name == "message") message = m.value.text;
      if (m.name == "dropped") counts += " (" + m.value.text;
      if (m.name == "dropped_must_keep") counts += ", " + m.value.text + " must-keep";
    }
    out.push_back(message + (counts.empty() ? "" : counts + ")"));
  }
  return out;
}

// The values of an integer field, record by record.
std::vector<std::int64_t> valuesOf(const std::filesystem::path& file, const std::string& key) {
  std::vector<std::int64_t> out;
  std::istringstream lines(testing::readFile(file));
  for (std::string line; std::getline(lines, line);) {
    auto record = parseJsonObject(line);
    if (!record) continue;
    for (const auto& m : record->members) {
      if (m.name == key) out.push_back(std::stoll(m.value.text));
    }
  }
  return out;
}

LogConfig fileIn(const TempDir& dir) {
  return {.LogLevel = "info", .LogDir = dir.path().string(), .LogFileName = "app.log"};
}

// Records completed under one lock are written in that order, though four
// threads complete them while the writer thread writes.
TEST(LoggerQueue, RecordsAreWrittenInTheOrderTheyWereQueued) {
  ScopedGlobalLevel restoreLevel;
  testing::ScopedEnv noColor("NO_COLOR", "1");
  TempDir dir;
  CapturedFd out;
  auto lg = NewLogger(fileIn(dir), {.stdoutFd = out.fd()});
  constexpr int kThreads = 4;
  constexpr int kEach = 500;  // all of them fit the queue at once: none is dropped
  std::mutex order;
  std::int64_t next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::lock_guard lock(order);
        lg.info().int64("seq", next++).int64("thread", t).msg("ordered");
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(lg.flush());

  std::vector<std::int64_t> expected(kThreads * kEach);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::int64_t>(i);
  EXPECT_EQ(valuesOf(dir.path() / "app.log", "seq"), expected);
  std::vector<std::int64_t> console;
  std::istringstream lines(out.text());
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(" seq=");
    if (at != std::string::npos) console.push_back(std::stoll(line.substr(at + 5)));
  }
  EXPECT_EQ(console, expected);
}

// While the console is stuck, the queue fills: ordinary records beyond its
// bound are dropped, must-keep ones go into the reserve until it is full too,
// and each run of drops is reported where it happened.
TEST(LoggerQueue, AFullQueueDropsOrdinaryRecordsWithAReportAndKeepsMustKeepOnes) {
  ScopedGlobalLevel restoreLevel;
  TempDir dir;
  CapturedFd err;
  StuckConsole console;
  auto lg = NewLogger(fileIn(dir), {.stdoutFd = console.fd(),
                                    .stderrFd = err.fd(),
                                    .queue = {.records = 4, .bytes = 1 << 20, .keptRecords = 2, .keptBytes = 1 << 20}});
  const struct {
    const char* message;
    bool keep;
  } records[] = {
      {"o0", false}, {"o1", false}, {"o2", false}, {"o3", false},  // the bound: the first is stuck in the writer
      {"o4", false},                                               // dropped
      {"k0", true},                                                // into the reserve
      {"o5", false},                                               // dropped
      {"k1", true},                                                // the reserve is full
      {"k2", true},                                                // dropped, must-keep though it is
      {"o6", false},                                               // dropped
  };
  for (const auto& r : records) {
    auto record = lg.info();
    if (r.keep) record.keep();
    record.msg(r.message);
  }
  EXPECT_EQ(lg.droppedRecords(), 4u);
  console.release();
  ASSERT_TRUE(lg.flush());
  // The total stays once the drops are reported.
  EXPECT_EQ(lg.droppedRecords(), 4u);
  EXPECT_EQ(messages(dir.path() / "app.log"),
            (std::vector<std::string>{"o0", "o1", "o2", "o3", "log records dropped (1)", "k0",
                                      "log records dropped (1)", "k1", "log records dropped (2, 1 must-keep)"}));
  EXPECT_EQ(err.text(), "");
}

// msg() returns while the console takes nothing: the records wait in the
// queue, and are all written once it takes them again.
TEST(LoggerQueue, AStuckConsoleHoldsUpNoCaller) {
  ScopedGlobalLevel restoreLevel;
  TempDir dir;
  StuckConsole console;
  auto lg = NewLogger(fileIn(dir), {.stdoutFd = console.fd()});
  constexpr int kRecords = 100;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    for (int i = 0; i < kRecords; ++i) lg.info().int64("n", i).msg("while stuck");
    returned = true;
  });
  const bool notHeldUp = waitFor([&] { return returned.load(); });
  const std::string meanwhile = testing::readFile(dir.path() / "app.log");
  console.release();
  caller.join();
  EXPECT_TRUE(notHeldUp) << "msg() waited for the console";
  EXPECT_EQ(meanwhile, "") << "the console was not stuck: nothing was shown";

  ASSERT_TRUE(lg.flush());
  std::vector<std::int64_t> expected(kRecords);
  for (int i = 0; i < kRecords; ++i) expected[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(valuesOf(dir.path() / "app.log", "n"), expected);
}

// The last copy going waits for the stuck console to take everything queued:
// the last record of the process is not lost.
TEST(LoggerQueue, TheLastCopyGoingWritesEverythingQueued) {
  ScopedGlobalLevel restoreLevel;
  TempDir dir;
  StuckConsole console;
  std::optional<Logger> lg = NewLogger(fileIn(dir), {.stdoutFd = console.fd()});
  {
    Logger copy = *lg;
    for (int i = 0; i < 50; ++i) copy.info().int64("n", i).msg("queued");
  }
  lg->info().msg("stopped");

  std::atomic<pid_t> closerTid{0};
  std::thread closer([&] {
    closerTid = ::gettid();
    lg.reset();
  });
  // Released only once the destruction waits, so that it is the destruction
  // that sees the records out.
  EXPECT_TRUE(waitFor([&] { return closerTid.load() != 0 && testing::threadSleeps(closerTid.load()); }));
  console.release();
  closer.join();

  const auto written = messages(dir.path() / "app.log");
  std::vector<std::string> expected(50, "queued");
  expected.push_back("stopped");
  EXPECT_EQ(written, expected);
}

// A console stuck for good: flush() and the destruction give up after the
// drain limit, say how many records were left, and the writer thread writes
// nothing more once its stuck write returns.
TEST(LoggerQueue, AWriterStuckPastTheDrainLimitIsGivenUpOn) {
  ScopedGlobalLevel restoreLevel;
  testing::ScopedSignalIgnore noSigpipe(SIGPIPE);
  TempDir dir;
  CapturedFd err;
  StuckConsole console;
  std::optional<Logger> lg =
      NewLogger(fileIn(dir), {.stdoutFd = console.fd(), .stderrFd = err.fd(), .drainLimit = 100ms});
  for (const char* message : {"stuck", "queued 1", "queued 2"}) lg->info().msg(message);
  EXPECT_FALSE(lg->flush());

  std::atomic<bool> gone{false};
  std::thread closer([&] {
    lg.reset();
    gone = true;
  });
  const bool returned = waitFor([&] { return gone.load(); });
  console.release();
  closer.join();
  EXPECT_TRUE(returned) << "the destruction waited for the stuck console";
  // The write it was stuck in ends; the console is not closed before that.
  EXPECT_TRUE(console.waitShown("stuck"));
  EXPECT_EQ(err.text(), "zlog: the writers did not finish within 100 ms: 3 records not written\n");
  EXPECT_EQ(testing::readFile(dir.path() / "app.log"), "");
}

}  // namespace
}  // namespace orvik::zlog
