// Cost of a record: dropped below the minimum level, rendered for the
// console, and written through console and rotating file together.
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

void BM_RecordToConsoleAndFile(benchmark::State& state) {
  DevNull out;
  auto dir = std::filesystem::temp_directory_path() / ("zlog-bench-" + std::to_string(::getpid()));
  {
    auto lg = NewLogger({.LogLevel = "info",
                         .LogDir = dir.string(),
                         .LogFileName = "bench.log",
                         .MaxSize = 1,
                         .MaxBackups = 2,
                         .MaxAge = 1},
                        {.stdoutFd = out.fd});
    for (auto _ : state) lg.info().str("k", "v").int64("n", 42).msg("written");
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RecordToConsoleAndFile);

}  // namespace
