/*
 * Tests log backup retention from the pure parts up to the disk: splitting a log path and building
 * backup names, parsing the timestamps in them, planning what to delete and compress, and then a
 * whole pass and a listing on a temporary directory. Ages are counted back from one fixed time
 * that is also passed in as the current time, so results don't depend on the clock. The helpers
 * build names with the formatter of the code under test; Layout and TimestampParsing pin the
 * format itself with literal strings.
 */
#include "zlog/backup_cleaner.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using testing::TempDir;
using testing::utc;
using testing::writeFile;
namespace fs = std::filesystem;

const auto kNow = utc(2025, 4, 20, 12, 0, 0);

std::string backupName(std::chrono::system_clock::time_point when, const std::string& suffix = "") {
  return "mcp-app-" + formatBackupTimestamp(when, false) + ".log" + suffix;
}

// The minutes add to the age: daysAgo(7, 1) is 2025-04-13 11:59, one minute past a seven-day
// limit.
std::chrono::system_clock::time_point daysAgo(int days, int extraMinutes = 0) {
  return kNow - std::chrono::hours(24 * days) - std::chrono::minutes(extraMinutes);
}

TEST(BackupCleaner, Layout) {
  struct Case {
    std::string path, dir, prefix, ext;
  };
  // Only the last dot starts the extension, so "app.tar.gz" keeps "app.tar" as its prefix; a bare
  // file name gets "." as its directory.
  const Case cases[] = {
      {"/qivapp/var/logs/mcp-app.log", "/qivapp/var/logs", "mcp-app", ".log"},
      {"mcp-app.log", ".", "mcp-app", ".log"},
      {"/d/app.tar.gz", "/d", "app.tar", ".gz"},
      {"/d/noext", "/d", "noext", ""},
  };
  for (const auto& c : cases) {
    auto l = backupLayout(c.path);
    EXPECT_EQ(l.dir, c.dir) << c.path;
    EXPECT_EQ(l.prefix, c.prefix) << c.path;
    EXPECT_EQ(l.ext, c.ext) << c.path;
  }
  EXPECT_EQ(backupPath(backupLayout("/d/mcp-app.log"), utc(2025, 4, 20, 2, 40, 37, 123), false),
            "/d/mcp-app-2025-04-20T02-40-37.123.log");
}

TEST(BackupCleaner, TimestampParsing) {
  struct Case {
    std::string text;
    bool valid;
  };
  // 29 February is valid in 2024 but not in 2025, and hour 24 is refused. "+025-..." has the right
  // length, so it fails only if a sign is not taken for a digit.
  const Case cases[] = {
      {"2025-04-20T02-40-37.123", true},   {"2024-02-29T23-59-59.999", true},  {"2025-02-29T00-00-00.000", false},
      {"2025-13-01T00-00-00.000", false},  {"2025-04-20T24-00-00.000", false}, {"2025-04-20T02-40-37", false},
      {"2025-04-20T02-40-37.12", false},   {"2025-04-20T02:40:37.123", false}, {"latest", false},
      {"2025-04-20T02-40-37.1234", false}, {"+025-04-20T02-40-37.123", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseBackupTimestamp(c.text).has_value(), c.valid) << c.text;
  auto when = utc(2025, 4, 20, 2, 40, 37, 123);
  // The parsed value is in milliseconds since the epoch, so the .123 must survive.
  EXPECT_EQ(parseBackupTimestamp("2025-04-20T02-40-37.123"),
            std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

// Which backups one pass deletes and compresses. Backups are given newest
// first as (age in days, minutes, ".gz" or not).
TEST(BackupCleaner, Plans) {
  struct Backup {
    int days, minutes;
    bool gz;
  };
  struct Case {
    std::string name;
    std::vector<Backup> backups;
    // In order: how many names to keep, the age limit in days, and whether to compress; 0 turns a
    // limit off.
    RetentionSettings settings;
    std::vector<int> removed;     // indexes into backups
    std::vector<int> compressed;  // indexes into backups
  };
  // In the first case all ages are below seven days, so the count alone removes 5 and 6. In the
  // pair case six files make five names, so nothing goes, and the plain file 1 is still compressed
  // although its .gz exists; one more name in the next case pushes out file 6. In the last case
  // the count of two removes file 2 first, then the age limit removes file 1 at nine days, hence
  // {2, 1}.
  const Case cases[] = {
      {"seven young backups, keep five",
       {{0, 1, false}, {0, 2, false}, {1, 0, false}, {2, 0, false}, {3, 0, false}, {4, 0, false}, {5, 0, false}},
       {5, 7, true},
       {5, 6},
       {0, 1, 2, 3, 4}},
      {"an eight-day-old backup goes even alone", {{8, 0, true}}, {5, 7, true}, {0}, {}},
      {"age limit is strict: exactly seven days stays", {{7, 0, true}, {7, 1, true}}, {5, 7, true}, {1}, {}},
      {"a backup and its gz count as one",
       {{0, 1, true}, {0, 1, false}, {1, 0, true}, {2, 0, true}, {3, 0, true}, {4, 0, true}},
       {5, 0, true},
       {},
       {1}},
      {"six names with a pair: the oldest name goes",
       {{0, 1, true}, {0, 1, false}, {1, 0, true}, {2, 0, true}, {3, 0, true}, {4, 0, true}, {5, 0, true}},
       {5, 0, false},
       {6},
       {}},
      {"no limits and no compression", {{30, 0, false}, {40, 0, false}}, {0, 0, false}, {}, {}},
      {"compression only", {{30, 0, false}, {40, 0, true}}, {0, 0, true}, {}, {0}},
      {"count limit then age limit", {{0, 1, false}, {9, 0, false}, {10, 0, false}}, {2, 7, false}, {2, 1}, {}},
  };
  for (const auto& c : cases) {
    std::vector<BackupFile> files;
    for (const auto& b : c.backups) {
      auto when = daysAgo(b.days, b.minutes);
      files.push_back({backupName(when, b.gz ? ".gz" : ""),
                       std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count()});
    }
    auto plan = planCleanup(files, c.settings, kNow);
    std::vector<std::string> removed, compressed;
    for (int i : c.removed) removed.push_back(files[static_cast<std::size_t>(i)].name);
    for (int i : c.compressed) compressed.push_back(files[static_cast<std::size_t>(i)].name);
    // Compares vectors, so the order of removal counts too.
    EXPECT_EQ(plan.remove, removed) << c.name;
    EXPECT_EQ(plan.compress, compressed) << c.name;
  }
}

TEST(BackupCleaner, PassOnDirectoryLeavesStrangersAlone) {
  TempDir dir;
  const std::vector<std::string> strangers = {
      "mcp-app.log",  // the live file
      "other.log",
      "mcp-app-latest.log",
      "mcp-app-2025-13-01T00-00-00.000.log",  // impossible month
      "mcp-app-2025-04-20T02-40-37.123.log.bak",
      "mcp-app-2025-04-20T02-40-37.123.txt",
      "other-2025-04-01T00-00-00.000.log",
  };
  for (const auto& s : strangers) writeFile(dir.path() / s, "stranger");
  // A directory named like an old backup is neither deleted nor compressed.
  std::string dirLikeBackup = backupName(daysAgo(30));
  // At 30 days it is far past the age limit below, so only its being a directory can spare it.
  fs::create_directory(dir.path() / dirLikeBackup);

  std::vector<std::string> backups;
  // Ages run from 0 to 6 days plus five minutes, all under the seven-day limit, so the count of
  // five is what removes the last two. The nine-day-old .gz breaks both limits.
  for (int i = 0; i < 7; ++i) backups.push_back(backupName(daysAgo(i, 5)));
  backups.push_back(backupName(daysAgo(9)) + ".gz");
  for (const auto& b : backups) writeFile(dir.path() / b, "backup " + b);

  runCleanupPass(backupLayout(dir / "mcp-app.log"), {5, 7, true}, kNow);

  std::vector<std::string> expected = strangers;
  expected.push_back(dirLikeBackup);
  // The five newest remain only as .gz; a plain original left beside one would show up as an extra
  // name.
  for (int i = 0; i < 5; ++i) expected.push_back(backups[static_cast<std::size_t>(i)] + ".gz");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(testing::listNames(dir.path()), expected);
  for (const auto& s : strangers) EXPECT_EQ(testing::readFile(dir.path() / s), "stranger") << s;
  for (int i = 0; i < 5; ++i) {
    const auto& b = backups[static_cast<std::size_t>(i)];
    // Unpacking must give back the text written above, which differs for each backup, so mixed-up
    // contents would show as well.
    EXPECT_EQ(testing::gunzipFile(dir.path() / (b + ".gz")), "backup " + b);
  }
}

TEST(BackupCleaner, ListsNewestFirstByName) {
  TempDir dir;
  // File system times are the opposite of the names' order; names win.
  writeFile(dir.path() / backupName(daysAgo(2)), "");
  writeFile(dir.path() / backupName(daysAgo(0), ".gz"), "");
  writeFile(dir.path() / backupName(daysAgo(1)), "");
  auto found = listBackups(backupLayout(dir / "mcp-app.log"));
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, backupName(daysAgo(0), ".gz"));
  EXPECT_EQ(found[1].name, backupName(daysAgo(1)));
  EXPECT_EQ(found[2].name, backupName(daysAgo(2)));
  // A directory that doesn't exist counts as having no backups.
  EXPECT_TRUE(listBackups(backupLayout(dir / "absent/mcp-app.log")).empty());
}

}  // namespace
}  // namespace orvik::zlog
