/*
 * Reads the process's own figures from /proc/self and its descriptor limit, and writes them as one
 * family object with several metrics. The constructor fixes the start time; each write() reads the
 * stat file afresh, parses it with parseProcStat() and converts ticks and pages to seconds and
 * bytes. A source that cannot be read leaves its metrics out, header included, and the others are
 * still written. write() changes no member, so calls on several threads share only constants.
 */
#include "metrics/process_metrics.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <string>

namespace orvik::metrics {
namespace {

// The whole of a small file, or nullopt when it cannot be read.
std::optional<std::string> readSmallFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    // A /proc file does not tell its size in advance, so only a read of 0 bytes marks the end; a
    // short read does not.
    if (n == 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole token must be digits: "12a" stops before the end, and an empty token is an error to
  // from_chars.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Descriptors open in this process, the one that lists them left out.
std::optional<std::uint64_t> openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  // opendir() holds a descriptor of its own, which is in the listing, so 3 entries mean 2 others.
  // The test for zero keeps the unsigned subtraction from wrapping.
  return n > 0 ? n - 1 : 0;
}

double secondsOf(clockid_t clock) {
  timespec now{};
  ::clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

class ProcessFamily final : public Family {
 public:
  ProcessFamily()
      : ticksPerSecond_(static_cast<double>(::sysconf(_SC_CLK_TCK))),
        pageBytes_(static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE))) {
    const auto text = readSmallFile("/proc/self/stat");
    const auto stat = text ? parseProcStat(*text) : std::nullopt;
    if (stat && ticksPerSecond_ > 0) {
      // Kept from here on: worked out at each write, it would shift a little with the clock
      // readings, and a start time that changes looks like a restart.
      startTime_ =
          startTimeSeconds(stat->startTicks, ticksPerSecond_, secondsOf(CLOCK_REALTIME), secondsOf(CLOCK_BOOTTIME));
    }
  }

  void write(TextWriter& out) const override {
    if (startTime_) {
      out.family("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                 MetricType::gauge);
      out.sample("process_start_time_seconds", {}, *startTime_);
    }
    const auto statText = readSmallFile("/proc/self/stat");
    if (const auto stat = statText ? parseProcStat(*statText) : std::nullopt) {
      if (ticksPerSecond_ > 0) {
        out.family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                   MetricType::counter);
        out.sample("process_cpu_seconds_total", {}, static_cast<double>(stat->cpuTicks) / ticksPerSecond_);
      }
      out.family("process_resident_memory_bytes", "Resident memory size in bytes.", MetricType::gauge);
      // The kernel gives this one in pages and the virtual size below in bytes; 1000 pages of 4096
      // bytes are 4096000.
      out.sample("process_resident_memory_bytes", {}, stat->residentPages * pageBytes_);
      out.family("process_virtual_memory_bytes", "Virtual memory size in bytes.", MetricType::gauge);
      out.sample("process_virtual_memory_bytes", {}, stat->virtualBytes);
    }
    if (const auto open = openDescriptors()) {
      out.family("process_open_fds", "Number of open file descriptors.", MetricType::gauge);
      out.sample("process_open_fds", {}, *open);
    }
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
      out.family("process_max_fds", "Maximum number of open file descriptors.", MetricType::gauge);
      out.sample("process_max_fds", {}, static_cast<double>(files.rlim_cur));
    }
  }

 private:
  const double ticksPerSecond_;
  const std::uint64_t pageBytes_;
  std::optional<double> startTime_;
};

}  // namespace

std::optional<ProcStat> parseProcStat(std::string_view line) {
  // "pid (comm) state ppid ...": the fields after the command name are
  // counted from its last ')', since the name may hold any character.
  const auto close = line.rfind(')');
  // Without a '(' find() returns npos, larger than any position, so one comparison refuses a
  // missing and a late one alike.
  if (close == std::string_view::npos || line.find('(') > close) return std::nullopt;
  std::string_view rest = line.substr(close + 1);
  // The field numbers of proc(5), from 3 (state) on.
  std::optional<std::uint64_t> utime, stime, starttime, vsize, rss;
  for (int field = 3; field <= 24; ++field) {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    // The line feed ends a token too. On a line that stops early, the fields after it come out
    // empty and number() refuses them.
    const auto end = rest.find_first_of(" \n");
    const std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    switch (field) {
      case 14:
        utime = number(token);
        break;
      case 15:
        stime = number(token);
        break;
      case 22:
        starttime = number(token);
        break;
      case 23:
        vsize = number(token);
        break;
      case 24:
        rss = number(token);
        break;
      default:
        break;
    }
  }
  if (!utime || !stime || !starttime || !vsize || !rss) return std::nullopt;
  return ProcStat{*utime + *stime, *starttime, *vsize, *rss};
}

double startTimeSeconds(std::uint64_t startTicks, double ticksPerSecond, double realNow, double sinceBootNow) {
  // At 1000000 s with 5000 s since boot, the boot was at 995000; 20000 ticks at 100 a second add
  // 200, giving 995200.
  return realNow - sinceBootNow + static_cast<double>(startTicks) / ticksPerSecond;
}

std::unique_ptr<Family> processMetrics() { return std::make_unique<ProcessFamily>(); }

}  // namespace orvik::metrics
