// The bounded FIFO between the threads that complete records and the one
// thread that writes them. Completing threads never wait on it beyond its
// mutex: a record that does not fit is dropped and counted, and the count
// reaches the writer thread as a report where the record would have been.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "zlog/queue_limits.hpp"

namespace orvik::zlog {

// Records dropped since the last report.
struct DropCount {
  std::uint64_t records = 0;  // every record dropped, must-keep ones included
  std::uint64_t kept = 0;     // of them, records marked must-keep

  explicit operator bool() const { return records != 0; }
  friend bool operator==(const DropCount&, const DropCount&) = default;
};

// What the writer thread takes: a record line, and the records dropped just
// before it, to be reported ahead of it.
struct QueuedRecord {
  std::optional<std::string> line;  // none: a report that stands alone
  DropCount droppedBefore{};
  std::uint64_t seq = 0;  // in the order of the queue
};

// Every member is safe from any thread; take() and finished() are meant for
// the one writer thread.
class RecordQueue {
 public:
  explicit RecordQueue(QueueLimits limits = {}) : limits_(limits) {}
  RecordQueue(const RecordQueue&) = delete;
  RecordQueue& operator=(const RecordQueue&) = delete;

  // Queues `line` at the back. When it would pass the bounds (for a `keep`
  // record: the bounds and the reserve) it is dropped and counted instead,
  // and false is returned. Never waits but for the mutex.
  bool push(std::string&& line, bool keep);

  // Waits for the record at the front and takes it. While nothing is queued
  // but records were dropped, a report of them stands alone instead. Nothing
  // once close() was called and nothing is left.
  std::optional<QueuedRecord> take();
  // `record`, from take(), has been written (or failed): its room is free.
  void finished(const QueuedRecord& record);

  // True once every record queued before the call, and the report of every
  // record dropped before it, is finished; false when `deadline` passes first.
  bool waitFinished(std::chrono::steady_clock::time_point deadline);

  // take() returns nothing once the queue is empty. Records pushed later are
  // still queued, and are taken before it ends.
  void close();

  struct Discarded {
    std::uint64_t records = 0;  // held and not finished, the one being written included
    DropCount dropped{};        // dropped and not reported
  };
  // Empties the queue and the count of drops, for a writer thread that is
  // given up on; says what will now never be written.
  Discarded discard();

  // Every record dropped since the queue was made, reported or not. Any
  // thread, without the mutex.
  std::uint64_t droppedTotal() const { return droppedTotal_.load(std::memory_order_relaxed); }

 private:
  bool fits(std::size_t bytes, bool keep) const;

  const QueueLimits limits_;
  std::mutex mutex_;
  std::condition_variable ready_;     // to the writer: a record, a report owed, or closed
  std::condition_variable finished_;  // to waitFinished
  std::deque<QueuedRecord> queue_;
  std::size_t heldRecords_ = 0;  // queued or being written
  std::size_t heldBytes_ = 0;
  DropCount dropped_;  // since the last report
  std::atomic<std::uint64_t> droppedTotal_{0};
  std::uint64_t lastSeq_ = 0;
  std::uint64_t finishedSeq_ = 0;
  std::size_t finishWaiters_ = 0;  // in waitFinished: finished() wakes them only then
  bool closed_ = false;
};

}  // namespace orvik::zlog
