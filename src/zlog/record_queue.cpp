#include "zlog/record_queue.hpp"

#include <algorithm>
#include <utility>

namespace orvik::zlog {

bool RecordQueue::fits(std::size_t bytes, bool keep) const {
  const std::size_t maxRecords = keep ? limits_.records + limits_.keptRecords : limits_.records;
  const std::size_t maxBytes = keep ? limits_.bytes + limits_.keptBytes : limits_.bytes;
  // heldBytes_ may be above an ordinary record's bound (must-keep records in
  // the reserve), so neither side is subtracted from the other.
  return heldRecords_ < maxRecords && bytes <= maxBytes && heldBytes_ <= maxBytes - bytes;
}

bool RecordQueue::push(std::string&& line, bool keep) {
  const std::size_t bytes = line.size();
  bool admitted = false;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // The writer sleeps only on an empty queue; while records are queued it
    // comes back for the next one, and for the count of drops, on its own.
    wake = queue_.empty();
    if (fits(bytes, keep)) {
      queue_.push_back({std::move(line), std::exchange(dropped_, {}), ++lastSeq_});
      ++heldRecords_;
      heldBytes_ += bytes;
      admitted = true;
    } else {
      ++dropped_.records;
      if (keep) ++dropped_.kept;
      droppedTotal_.fetch_add(1, std::memory_order_relaxed);
    }
  }
  if (wake) ready_.notify_one();
  return admitted;
}

std::optional<QueuedRecord> RecordQueue::take() {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [this] { return !queue_.empty() || dropped_ || closed_; });
  if (!queue_.empty()) {
    QueuedRecord record = std::move(queue_.front());
    queue_.pop_front();
    return record;
  }
  if (dropped_) return QueuedRecord{std::nullopt, std::exchange(dropped_, {}), ++lastSeq_};
  return std::nullopt;
}

void RecordQueue::finished(const QueuedRecord& record) {
  bool waited = false;
  {
    std::lock_guard lock(mutex_);
    if (record.line && heldRecords_ > 0) {
      --heldRecords_;
      heldBytes_ -= std::min(heldBytes_, record.line->size());
    }
    finishedSeq_ = std::max(finishedSeq_, record.seq);
    waited = finishWaiters_ > 0;
  }
  if (waited) finished_.notify_all();
}

bool RecordQueue::waitFinished(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // Drops not yet reported are reported with the next sequence number, either
  // ahead of the next record queued or, failing one, on their own.
  const std::uint64_t target = lastSeq_ + (dropped_ ? 1 : 0);
  ++finishWaiters_;
  const bool done = finished_.wait_until(lock, deadline, [&] { return finishedSeq_ >= target; });
  --finishWaiters_;
  return done;
}

void RecordQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

RecordQueue::Discarded RecordQueue::discard() {
  std::lock_guard lock(mutex_);
  Discarded out{heldRecords_, std::exchange(dropped_, {})};
  for (const auto& record : queue_) {
    out.dropped.records += record.droppedBefore.records;
    out.dropped.kept += record.droppedBefore.kept;
    if (!record.line) continue;
    --heldRecords_;
    heldBytes_ -= std::min(heldBytes_, record.line->size());
  }
  queue_.clear();
  return out;
}

}  // namespace orvik::zlog
