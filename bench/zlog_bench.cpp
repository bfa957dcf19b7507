// Cost of a record: dropped below the minimum level, rendered for the
// console, queued by the thread that completes it, and written out through
// console and rotating file by the writer thread.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "zlog/console_format.hpp"
#include "zlog/logger.hpp"

namespace {

using namespace orvik::zlog;

struct DevNull {
  int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ~DevNull() { ::close(fd); }
};

void BM_DroppedRecord(benchmark::State& state) {
  DevNull out;
  auto lg = NewLogger({.LogLevel = "error"}, {.stdoutFd = out.fd});
  for (auto _ : state) lg.info().str("k", "v").int64("n", 42).msg("dropped");
  setGlobalLevel(Level::Info);
}
BENCHMARK(BM_DroppedRecord);

void BM_ConsoleLine(benchmark::State& state) {
  const std::string record = R"({"level":"info","error":"boom","path":"/a b","n":42,"time":"2025-04-20T02:40:37Z",)"
                             R"("caller":"/src/kit/manager.cpp:12","message":"started"})"
                             "\n";
  for (auto _ : state) benchmark::DoNotOptimize(formatConsoleLine(record, {.colour = true, .cwd = "/src"}));
}
BENCHMARK(BM_ConsoleLine);

// What a record costs the thread that completes it: batches small enough
// for the queue, each written out with the timer paused, so that none is
// dropped and none waits.
constexpr int kBatch = 1000;

void queueBatches(benchmark::State& state, Logger& lg) {
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) lg.info().str("k", "v").int64("n", 42).msg("queued");
    state.PauseTiming();
    if (!lg.flush()) state.SkipWithError("the writer thread did not catch up");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_RecordQueuedForConsole(benchmark::State& state) {
  DevNull out;
  auto lg = NewLogger({.LogLevel = "info"}, {.stdoutFd = out.fd});
  queueBatches(state, lg);
}
BENCHMARK(BM_RecordQueuedForConsole);

// A logger writing to the console (/dev/null) and a rotating file in a
// directory of its own, removed with it.
class ConsoleAndFile {
 public:
  ConsoleAndFile()
      : dir_(std::filesystem::temp_directory_path() / ("zlog-bench-" + std::to_string(::getpid()))),
        lg_(NewLogger({.LogLevel = "info",
                       .LogDir = dir_.string(),
                       .LogFileName = "bench.log",
                       .MaxSize = 1,
                       .MaxBackups = 2,
                       .MaxAge = 1},
                      {.stdoutFd = out_.fd})) {}
  ~ConsoleAndFile() {
    lg_ = Logger();  // drains the queue before the directory goes
    std::filesystem::remove_all(dir_);
  }
  Logger& logger() { return lg_; }

 private:
  DevNull out_;
  std::filesystem::path dir_;
  Logger lg_;
};

void BM_RecordQueuedForConsoleAndFile(benchmark::State& state) {
  ConsoleAndFile sink;
  queueBatches(state, sink.logger());
}
BENCHMARK(BM_RecordQueuedForConsoleAndFile);

// What the writer thread gets through: records completed and written out
// through console and rotating file, the wait for the writer included.
void BM_RecordWrittenToConsoleAndFile(benchmark::State& state) {
  ConsoleAndFile sink;
  Logger& lg = sink.logger();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) lg.info().str("k", "v").int64("n", 42).msg("written");
    if (!lg.flush()) state.SkipWithError("the writer thread did not catch up");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_RecordWrittenToConsoleAndFile);

}  // namespace
