// The conventional metrics of a process (process_cpu_seconds_total,
// process_start_time_seconds, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_open_fds, process_max_fds), read
// from /proc/self each time they are written (the start time once). Reading
// /proc waits for no device: it is cheap enough for an event loop at a
// scrape's pace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "metrics/family.hpp"

namespace orvik::metrics {

// What /proc/<pid>/stat says of a process that is written here.
struct ProcStat {
  std::uint64_t cpuTicks = 0;    // user and system time, in clock ticks
  std::uint64_t startTicks = 0;  // clock ticks after boot
  std::uint64_t virtualBytes = 0;
  std::uint64_t residentPages = 0;
};

// Reads the fields of a /proc/<pid>/stat line; nullopt when it is not one.
// The command name in parentheses may hold spaces and parentheses itself.
std::optional<ProcStat> parseProcStat(std::string_view line);

// The start of a process that began `startTicks` clock ticks after boot, in
// seconds since the epoch, from the clocks read now: the real time and the
// time since boot (CLOCK_BOOTTIME, which /proc counts from), both in seconds.
// Needs nothing outside /proc/self, which is all a sandboxed service sees.
double startTimeSeconds(std::uint64_t startTicks, double ticksPerSecond, double realNow, double sinceBootNow);

// This process's metrics, for Registry::add.
std::unique_ptr<Family> processMetrics();

}  // namespace orvik::metrics
