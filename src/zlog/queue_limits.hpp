// How much the logger holds between the threads that complete records and
// the one thread that writes them, and how long it waits for that thread.
#pragma once

#include <chrono>
#include <cstddef>

namespace orvik::zlog {

// Ordinary records: at most 4096 records, or 4 MiB of record text, are held
// (queued or being written) at once. A record that would pass either bound is
// dropped, counted, and reported by a later record of the logger's own.
inline constexpr std::size_t kQueueRecords = 4096;
inline constexpr std::size_t kQueueBytes = std::size_t{4} << 20;

// Must-keep records (Event::keep) may go on into a reserve of 16384 records
// or 16 MiB more. Their callers bound how many they complete (the audit trail
// writes one per tool call in flight), so the reserve is reached only when
// the writers have been stuck for long. It still caps the memory: a must-keep
// record that would pass the reserve is dropped and counted apart in the
// report. All held together: at most 20480 records, 20 MiB of text.
inline constexpr std::size_t kKeptReserveRecords = 16384;
inline constexpr std::size_t kKeptReserveBytes = std::size_t{16} << 20;

// How long Logger::flush, and the destruction of the last copy of a Logger,
// wait for the writer thread to write what is queued.
inline constexpr std::chrono::milliseconds kDrainLimit{2000};

struct QueueLimits {
  std::size_t records = kQueueRecords;
  std::size_t bytes = kQueueBytes;
  std::size_t keptRecords = kKeptReserveRecords;  // beyond `records`, for must-keep records only
  std::size_t keptBytes = kKeptReserveBytes;      // beyond `bytes`, likewise
};

}  // namespace orvik::zlog
