/*
 * Moves finished lines from the threads that complete them to one writer thread. emit() pushes to
 * the queue, and writeQueued() takes, writes and marks each record finished until the queue is
 * closed and empty. Both sides work on the Shared block, which the thread co-owns so that it can
 * outlive the sink.
 */
#include "zlog/queued_sink.hpp"

#include <exception>
#include <utility>

#include "zlog/json_format.hpp"
#include "zlog/level.hpp"

namespace orvik::zlog::detail {

std::string dropReport(const DropCount& dropped, std::chrono::system_clock::time_point now) {
  std::string line = "{\"level\":";
  appendJsonString(line, levelText(Level::Warn));
  line += ",\"dropped\":" + std::to_string(dropped.records);
  // Must-keep drops are also part of the total: five drops, two of them must-keep, give
  // "dropped":5,"dropped_must_keep":2.
  if (dropped.kept != 0) line += ",\"dropped_must_keep\":" + std::to_string(dropped.kept);
  line += ",\"time\":";
  appendJsonString(line, formatRfc3339Local(now));
  line += ",\"message\":\"log records dropped\"}\n";
  return line;
}

QueuedSink::QueuedSink(std::unique_ptr<FanOut> out, Clock clock, QueueLimits limits,
                       std::chrono::milliseconds drainLimit)
    : shared_(std::make_shared<Shared>(std::move(out), std::move(clock), limits)), drainLimit_(drainLimit) {
  (void)writerRuns();
}

QueuedSink::~QueuedSink() {
  // Closing comes first: it lets take() return nothing once the queue is drained, which ends the
  // writer's loop.
  shared_->queue.close();
  std::lock_guard lock(startMutex_);
  if (!writer_.joinable()) return;
  if (shared_->queue.waitFinished(std::chrono::steady_clock::now() + drainLimit_)) {
    writer_.join();  // take() has nothing more: the thread is on its way out
    return;
  }
  // Output is silenced before the rest is counted, so that records reported as lost are not
  // written afterwards.
  shared_->out->silence();
  const RecordQueue::Discarded left = shared_->queue.discard();
  // Adds the records still held to the drops never reported: 10 held and 3 dropped are announced
  // as 13.
  shared_->out->notice("zlog: the writers did not finish within " + std::to_string(drainLimit_.count()) +
                       " ms: " + std::to_string(left.records + left.dropped.records) + " records not written\n");
  writer_.detach();  // it holds `shared_` until its stuck write returns
}

void QueuedSink::writeQueued(const std::shared_ptr<Shared>& shared) {
  while (auto record = shared->queue.take()) {
    if (record->droppedBefore) shared->out->write(dropReport(record->droppedBefore, shared->clock()));
    if (record->line) shared->out->write(*record->line);
    // Called only after the write, so waitFinished() covers the output itself and the record's
    // room stays taken until then.
    shared->queue.finished(*record);
  }
}

bool QueuedSink::writerRuns() {
  // The acquire load spares later records the mutex. Threads that find it false are serialized by
  // startMutex_, and the joinable() test keeps a second one from starting another writer.
  if (writerStarted_.load(std::memory_order_acquire)) return true;
  std::lock_guard lock(startMutex_);
  if (writer_.joinable()) return true;
  try {
    // The lambda captures a copy of the shared pointer, not `this`, because the thread may be
    // detached.
    writer_ = std::thread([shared = shared_] { writeQueued(shared); });
  } catch (const std::exception& e) {
    if (!std::exchange(startFailureNoticed_, true)) {
      shared_->out->notice(std::string("zlog: could not start the writer thread: ") + e.what() +
                           "; records are written by the threads that complete them until it starts\n");
    }
    return false;
  }
  writerStarted_.store(true, std::memory_order_release);
  return true;
}

void QueuedSink::emit(std::string&& line, bool keep) {
  if (!writerRuns()) {
    shared_->out->write(line);
    return;
  }
  shared_->queue.push(std::move(line), keep);
}

std::chrono::system_clock::time_point QueuedSink::now() const { return shared_->clock(); }

bool QueuedSink::flush() {
  if (!writerStarted_.load(std::memory_order_acquire)) return true;  // every record was written by its caller
  return shared_->queue.waitFinished(std::chrono::steady_clock::now() + drainLimit_);
}

}  // namespace orvik::zlog::detail
