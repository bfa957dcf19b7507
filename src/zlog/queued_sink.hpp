// The sink of a logger made by NewLogger: completed records go through a
// RecordQueue to one writer thread of the logger's own, which puts them out
// through the writers. The thread that completes a record only queues it:
// the console's rendering, the writes, rotation and every stall happen on the
// writer thread, in the order the records were queued.
//
// Records the queue drops are reported by a record the writer thread writes
// itself, where they would have been (see dropReport).
//
// A writer thread that cannot be started (no memory or no threads left) is
// tried again by each later record; until one starts, each record is written
// by the thread that completes it, as a logger without a queue would, so that
// none is lost.
//
// Destroying the sink (the last Logger copy going) waits up to `drainLimit`
// for the writer thread to write everything queued. A writer thread stuck
// longer (a console nobody reads) is given up on: it writes nothing more once
// its stuck write returns, and the records left are counted in one line on
// standard error.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "zlog/clock.hpp"
#include "zlog/fan_out.hpp"
#include "zlog/queue_limits.hpp"
#include "zlog/record_queue.hpp"
#include "zlog/sink.hpp"

namespace orvik::zlog::detail {

// The record that reports `dropped`, stamped `now`:
// {"level":"warn","dropped":N[,"dropped_must_keep":M],"time":…,"message":"log records dropped"}
std::string dropReport(const DropCount& dropped, std::chrono::system_clock::time_point now);

class QueuedSink : public Sink {
 public:
  QueuedSink(std::unique_ptr<FanOut> out, Clock clock, QueueLimits limits, std::chrono::milliseconds drainLimit);
  ~QueuedSink() override;
  QueuedSink(const QueuedSink&) = delete;
  QueuedSink& operator=(const QueuedSink&) = delete;

  // Queues the record; writes it here only while no writer thread runs.
  void emit(std::string&& line, bool keep) override;
  std::chrono::system_clock::time_point now() const override;
  // Waits up to the drain limit for the writer thread.
  bool flush() override;
  std::uint64_t dropped() const override { return shared_->queue.droppedTotal(); }

 private:
  // What the writer thread uses; it may outlive the sink when given up on.
  struct Shared {
    Shared(std::unique_ptr<FanOut> o, Clock c, QueueLimits limits)
        : out(std::move(o)), clock(std::move(c)), queue(limits) {}
    const std::unique_ptr<FanOut> out;
    const Clock clock;
    RecordQueue queue;
  };
  static void writeQueued(const std::shared_ptr<Shared>& shared);

  // True when a writer thread runs, started now if need be.
  bool writerRuns();

  const std::shared_ptr<Shared> shared_;
  const std::chrono::milliseconds drainLimit_;
  std::atomic<bool> writerStarted_{false};
  std::mutex startMutex_;             // guards writer_ and startFailureNoticed_
  bool startFailureNoticed_ = false;  // one notice for a start that keeps failing
  std::thread writer_;
};

}  // namespace orvik::zlog::detail
