// The log file writer: appends record lines to one live file, moves it aside
// as a dated backup before it would pass its size limit, and leaves backup
// retention and compression to a background worker.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "zlog/backup_cleaner.hpp"
#include "zlog/clock.hpp"
#include "zlog/coalescing_worker.hpp"
#include "zlog/file_util.hpp"
#include "zlog/writer.hpp"

namespace orvik::zlog {

inline constexpr std::int64_t kMegabyte = 1024 * 1024;

struct RotatingFileConfig {
  std::string path{};         // the live file
  std::int64_t maxBytes = 0;  // size limit in bytes; 0 means 100 megabytes
  int maxBackups = 0;         // 0: keep any number
  int maxAgeDays = 0;         // 0: keep any age
  bool compress = false;      // gzip backups
  bool localTime = false;     // backup timestamps in local time instead of UTC
};

class RotatingFile : public Writer {
 public:
  // Touches nothing on disk: the live file is opened by the first write.
  explicit RotatingFile(RotatingFileConfig config, Clock clock = systemClock());
  // Stops the background worker after its current pass and closes the file.
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends one line whole, rotating first when it would pass the limit.
  // Safe from any thread.
  Error write(std::string_view line) override;

  // Blocks until the background worker has no pass pending or running, so
  // that tests can look at the backups it leaves.
  void waitForCleanup();

  std::int64_t maxBytes() const { return maxBytes_; }

 private:
  Error openExistingOrNew(std::size_t lineLength);
  Error rotate();
  Error openNew();
  Error moveToBackup();
  // After a write that put out `written` bytes of a line and then failed:
  // cuts them off again so that no partial line stays in the file, and makes
  // the counted size what the file holds.
  void dropPartialLine(std::int64_t written);
  void cleanupPass();

  const RotatingFileConfig config_;
  const std::int64_t maxBytes_;
  const BackupLayout layout_;
  const Clock clock_;

  std::mutex mutex_;  // guards file_ and size_
  UniqueFd file_;
  std::int64_t size_ = 0;

  // Declared last so that it stops before the members its passes read go away.
  CoalescingWorker worker_;
};

}  // namespace orvik::zlog
