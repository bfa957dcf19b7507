// Backup files of the rotating log: their names, and the pass that keeps
// their number and age in bounds and compresses them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::zlog {

// Where a live file's backups lie and how they are named: for
// "dir/mcp-app.log", prefix "mcp-app" and extension ".log".
struct BackupLayout {
  std::string dir;
  std::string prefix;
  std::string ext;
};

BackupLayout backupLayout(const std::string& livePath);

// "YYYY-MM-DDTHH-MM-SS.mmm" of `when`, in UTC unless `localTime`.
std::string formatBackupTimestamp(std::chrono::system_clock::time_point when, bool localTime);

// Milliseconds since the epoch of a backup timestamp read as UTC; nothing
// unless the text has exactly the layout above and names a real instant.
std::optional<std::int64_t> parseBackupTimestamp(std::string_view text);

// The full path of the backup made at `when`: dir/prefix-TIMESTAMP.ext.
std::string backupPath(const BackupLayout& layout, std::chrono::system_clock::time_point when, bool localTime);

struct BackupFile {
  std::string name;     // file name inside the layout's directory
  std::int64_t millis;  // the timestamp of its name
};

// The backups in the layout's directory, newest first by the timestamp of
// their names. Directories and files not named like a backup are left out.
std::vector<BackupFile> listBackups(const BackupLayout& layout);

struct RetentionSettings {
  int maxBackups = 0;  // 0: no limit by count
  int maxAgeDays = 0;  // 0: no limit by age
  bool compress = false;
};

struct CleanupPlan {
  std::vector<std::string> remove;
  std::vector<std::string> compress;
};

// What one pass does with `newestFirst`: a backup and its ".gz" twin count as
// one name for the count limit.
CleanupPlan planCleanup(const std::vector<BackupFile>& newestFirst, const RetentionSettings& settings,
                        std::chrono::system_clock::time_point now);

// Lists, plans, deletes, then compresses. Failures are dropped: whatever
// was not done is tried again on the next pass.
void runCleanupPass(const BackupLayout& layout, const RetentionSettings& settings,
                    std::chrono::system_clock::time_point now);

}  // namespace orvik::zlog
