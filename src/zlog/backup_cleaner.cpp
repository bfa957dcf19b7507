/*
 * Finds a log's rotated backups by the timestamp in their names and decides which to delete and
 * which to gzip. listBackups scans the directory, planCleanup turns the list into a plan without
 * touching a file, and runCleanupPass carries the plan out. The name format is written by
 * formatBackupTimestamp and read back by parseBackupTimestamp, so the two must change together.
 * Files whose names do not fit are left alone.
 */
#include "zlog/backup_cleaner.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>

#include "zlog/file_util.hpp"
#include "zlog/gzip.hpp"
#include "zlog/json_format.hpp"

namespace orvik::zlog {
namespace {

constexpr std::string_view kGzExt = ".gz";
constexpr std::size_t kTimestampLength = 23;  // 2025-04-20T02-40-37.123

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The timestamp of `name` if it is prefix-TIMESTAMP.ext.
std::optional<std::int64_t> timeFromName(std::string_view name, const BackupLayout& layout) {
  // The length test comes first so that the subtraction below cannot wrap on a name too short to
  // hold both the head and the extension.
  std::string head = layout.prefix + "-";
  if (name.size() < head.size() + layout.ext.size() || name.substr(0, head.size()) != head ||
      !endsWith(name, layout.ext)) {
    return std::nullopt;
  }
  return parseBackupTimestamp(name.substr(head.size(), name.size() - head.size() - layout.ext.size()));
}

struct DirCloser {
  // unique_ptr calls its deleter only for a non-null pointer, so a failed opendir does not reach
  // closedir.
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

BackupLayout backupLayout(const std::string& livePath) {
  std::string base = baseName(livePath);
  // The last dot decides and stays with the extension: "app.tar.log" gives "app.tar" and ".log". A
  // name without a dot gets an empty extension.
  auto dot = base.find_last_of('.');
  std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  return {dirName(livePath), base.substr(0, base.size() - ext.size()), ext};
}

std::string formatBackupTimestamp(std::chrono::system_clock::time_point when, bool localTime) {
  auto ms = std::chrono::floor<std::chrono::milliseconds>(when).time_since_epoch().count();
  // Rounds down before 1970 too, where plain division rounds towards zero: -1 ms gives second -1
  // and a rest of 999, so the rest stays within 0 to 999.
  std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localTime) {
    localtime_r(&t, &tm);
  } else {
    gmtime_r(&t, &tm);
  }
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d-%02d-%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::int64_t> parseBackupTimestamp(std::string_view text) {
  if (text.size() != kTimestampLength) return std::nullopt;
  // Digits everywhere but at these separators.
  static constexpr std::string_view kShape = "dddd-dd-ddTdd-dd-dd.ddd";
  // The size test above keeps text[i] in range, as kShape has the same 23 characters.
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  auto num = [&](std::size_t pos, std::size_t len) {
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  int year = num(0, 4), month = num(5, 2), day = num(8, 2);
  int hour = num(11, 2), minute = num(14, 2), second = num(17, 2), millis = num(20, 3);
  // The shape alone would let through an hour of 24 or a second of 60.
  if (!isValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // The fields are counted as they stand, with no zone offset applied. 1970-01-02T00-00-01.500
  // gives (86400 + 1) * 1000 + 500 = 86401500.
  return ((days * 86400 + hour * 3600 + minute * 60 + second) * 1000) + millis;
}

std::string backupPath(const BackupLayout& layout, std::chrono::system_clock::time_point when, bool localTime) {
  return joinClean(layout.dir, layout.prefix + "-" + formatBackupTimestamp(when, localTime) + layout.ext);
}

std::vector<BackupFile> listBackups(const BackupLayout& layout) {
  std::vector<BackupFile> found;
  std::unique_ptr<DIR, DirCloser> dir(::opendir(layout.dir.c_str()));
  // A directory that cannot be opened counts as having no backups, so a pass over it does nothing.
  if (!dir) return found;
  std::string gzExt = layout.ext + std::string(kGzExt);
  while (dirent* entry = ::readdir(dir.get())) {
    // This view points into the entry, which the next readdir may overwrite; the list therefore
    // stores a copy.
    std::string_view name = entry->d_name;
    auto millis = timeFromName(name, layout);
    // With an empty extension the first try does not mistake a compressed name for a plain one:
    // ".gz" makes the middle 26 characters long, not 23.
    if (!millis) millis = timeFromName(name, {layout.dir, layout.prefix, gzExt});
    if (!millis) continue;
    struct stat st {};
    // A symbolic link is judged as itself, not by what it points to.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) {
      continue;
    }
    found.push_back({std::string(name), *millis});
  }
  // planCleanup relies on newest first: it keeps entries from the front until the count is used
  // up.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.millis > b.millis; });
  return found;
}

CleanupPlan planCleanup(const std::vector<BackupFile>& newestFirst, const RetentionSettings& settings,
                        std::chrono::system_clock::time_point now) {
  CleanupPlan plan;
  std::vector<const BackupFile*> kept;
  for (const auto& f : newestFirst) kept.push_back(&f);

  if (settings.maxBackups > 0 && static_cast<std::size_t>(settings.maxBackups) < kept.size()) {
    // Counts backups, not files: a log and its .gz share one name here. With maxBackups 1 and
    // B.log, B.log.gz, A.log in that order, the set's size goes 1, 1, 2, and only A.log is
    // removed.
    std::set<std::string_view> names;
    std::vector<const BackupFile*> remaining;
    for (const BackupFile* f : kept) {
      std::string_view name = f->name;
      if (endsWith(name, kGzExt)) name.remove_suffix(kGzExt.size());
      names.insert(name);
      if (names.size() <= static_cast<std::size_t>(settings.maxBackups)) {
        remaining.push_back(f);
      } else {
        plan.remove.push_back(f->name);
      }
    }
    kept = std::move(remaining);
  }

  // Looks only at what the count limit left, so a file is not put up for removal twice.
  if (settings.maxAgeDays > 0) {
    auto nowMs = std::chrono::floor<std::chrono::milliseconds>(now).time_since_epoch().count();
    // The product must be 64-bit: 30 days are 2592000000 ms, more than a 32-bit int holds. A
    // backup exactly at the cutoff is kept.
    std::int64_t cutoff = nowMs - std::int64_t{settings.maxAgeDays} * 24 * 3600 * 1000;
    std::vector<const BackupFile*> remaining;
    for (const BackupFile* f : kept) {
      if (f->millis < cutoff) {
        plan.remove.push_back(f->name);
      } else {
        remaining.push_back(f);
      }
    }
    kept = std::move(remaining);
  }

  // Only the files that stay are compressed, so no work is spent on those about to go.
  if (settings.compress) {
    for (const BackupFile* f : kept) {
      if (!endsWith(f->name, kGzExt)) plan.compress.push_back(f->name);
    }
  }
  return plan;
}

void runCleanupPass(const BackupLayout& layout, const RetentionSettings& settings,
                    std::chrono::system_clock::time_point now) {
  // With no limit and no compression there is nothing to plan, so the directory is not even
  // scanned.
  if (settings.maxBackups == 0 && settings.maxAgeDays == 0 && !settings.compress) return;
  CleanupPlan plan = planCleanup(listBackups(layout), settings, now);
  // Removing first frees space before compression needs some. A failed unlink is passed over, and
  // the file is found again by the next pass.
  for (const auto& name : plan.remove) ::unlink(joinClean(layout.dir, name).c_str());
  for (const auto& name : plan.compress) {
    std::string path = joinClean(layout.dir, name);
    (void)gzipFile(path, path + std::string(kGzExt));
  }
}

}  // namespace orvik::zlog
