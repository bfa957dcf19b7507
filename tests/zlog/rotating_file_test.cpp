/*
 * Drives a size-limited log file in temporary directories and checks the disk afterwards: which
 * write turns the live file into a timestamped backup, how that backup is named, and what refused,
 * failed or concurrent writes leave behind. write() returns an Error that tests true on failure,
 * so ASSERT_FALSE(file.write(...)) demands success. With fixedClock() the time stands still at
 * kInstant, which makes the first backup's name the constant kBackup unless that name is taken.
 * Tests that turn compression on call waitForCleanup() before they list the directory.
 */
#include "zlog/rotating_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using testing::readFile;
using testing::ScopedUmask;
using testing::TempDir;
using testing::utc;
using testing::writeFile;
namespace fs = std::filesystem;

const auto kInstant = utc(2025, 4, 20, 2, 40, 37, 123);
// This is kInstant in UTC, placed between the stem and the extension, with dashes for the colons
// of the time and three digits of milliseconds. Change the two constants together.
constexpr char kBackup[] = "mcp-app-2025-04-20T02-40-37.123.log";

// Time never advances here, so every rotation in a test starts from the same backup name.
Clock fixedClock() {
  return [] { return kInstant; };
}

// Uncompressed backups and no retention, so every byte stays visible.
RotatingFileConfig plain(const TempDir& dir, std::int64_t maxBytes) {
  return {.path = dir / "mcp-app.log", .maxBytes = maxBytes};
}

TEST(RotatingFile, FirstWriteCreatesDirectoryAndFile) {
  // With no bits masked, the modes read back are the ones the file and its directories were
  // created with.
  ScopedUmask umask(0);
  TempDir dir;
  auto logs = dir.path() / "x" / "logs";
  RotatingFile file({.path = (logs / "mcp-app.log").string(), .maxBytes = 100}, fixedClock());
  EXPECT_FALSE(fs::exists(logs)) << "nothing is touched before the first write";
  ASSERT_FALSE(file.write("line\n"));
  EXPECT_EQ(testing::modeOf(logs), 0755u);
  EXPECT_EQ(testing::modeOf(dir.path() / "x"), 0755u);
  // 0600 holds only for a file with no predecessor; after a rotation the new file takes the mode
  // of the old one.
  EXPECT_EQ(testing::modeOf(logs / "mcp-app.log"), 0600u);
  EXPECT_EQ(readFile(logs / "mcp-app.log"), "line\n");
  EXPECT_EQ(testing::listNames(logs), std::vector<std::string>{"mcp-app.log"});
}

TEST(RotatingFile, ZeroLimitMeansHundredMegabytes) {
  TempDir dir;
  // kMegabyte is 1,048,576 bytes, so the default limit is 104,857,600. Only the setting is read;
  // nothing is written.
  EXPECT_EQ(RotatingFile(plain(dir, 0)).maxBytes(), 100 * kMegabyte);
}

// Where the first line goes, given the size of a file left by an earlier run:
// the first open rotates when size + line reaches the limit.
TEST(RotatingFile, FirstOpenOfExistingFile) {
  struct Case {
    std::size_t existing, line;
    bool rotates;
  };
  // Against the limit of 100: 39 + 60 = 99 is appended, while 40 + 60 = 100 and 99 + 1 = 100
  // already rotate. Writes to a file that is already open are allowed to reach 100.
  const Case cases[] = {{0, 60, false}, {39, 60, false}, {40, 60, true}, {41, 60, true}, {99, 1, true}};
  for (const auto& c : cases) {
    TempDir dir;
    std::string old(c.existing, 'o');
    writeFile(dir / "mcp-app.log", old);
    RotatingFile file(plain(dir, 100), fixedClock());
    // One byte is left for the newline, so the written line is c.line bytes in total; for a length
    // of 1 it is the newline alone.
    std::string line(c.line - 1, 'n');
    line += '\n';
    ASSERT_FALSE(file.write(line));
    SCOPED_TRACE("existing " + std::to_string(c.existing) + " line " + std::to_string(c.line));
    if (c.rotates) {
      EXPECT_EQ(readFile(dir / kBackup), old);
      EXPECT_EQ(readFile(dir / "mcp-app.log"), line);
    } else {
      EXPECT_FALSE(fs::exists(dir / kBackup));
      EXPECT_EQ(readFile(dir / "mcp-app.log"), old + line) << "appended, not truncated";
    }
  }
}

// Once open, a write rotates only when it would pass the limit.
TEST(RotatingFile, LaterWritesFillExactlyToLimit) {
  TempDir dir;
  writeFile(dir / "mcp-app.log", std::string(10, 'o'));  // counts towards the limit
  RotatingFile file(plain(dir, 100), fixedClock());
  // The opening write sees 10 + 30 = 40, well below 100, so it appends. From the next write on,
  // the rule for an open file applies.
  ASSERT_FALSE(file.write(std::string(30, 'a')));
  ASSERT_FALSE(file.write(std::string(60, 'b')));  // 10 + 30 + 60 = 100: exactly the limit
  EXPECT_FALSE(fs::exists(dir / kBackup));
  EXPECT_EQ(fs::file_size(dir / "mcp-app.log"), 100u);
  // 100 + 1 passes the limit, so the full file becomes the backup and this byte starts a new one.
  ASSERT_FALSE(file.write("c"));
  EXPECT_EQ(fs::file_size(dir / kBackup), 100u);
  EXPECT_EQ(readFile(dir / "mcp-app.log"), "c");
}

TEST(RotatingFile, RealLimitEdges) {
  const std::int64_t limit = 10 * kMegabyte;
  // An existing file of 10,485,700 bytes and a 60-byte first record.
  {
    TempDir dir;
    writeFile(dir / "mcp-app.log", "");
    // Growing an empty file with truncate gives it the size without writing ten megabytes. At
    // 10,485,700 bytes, the 60-byte line reaches the limit exactly, and the first open rotates.
    ASSERT_EQ(::truncate((dir / "mcp-app.log").c_str(), limit - 60), 0);
    RotatingFile file(plain(dir, limit), fixedClock());
    ASSERT_FALSE(file.write(std::string(60, 'x')));
    EXPECT_EQ(fs::file_size(dir / kBackup), static_cast<std::uintmax_t>(limit - 60));
    EXPECT_EQ(fs::file_size(dir / "mcp-app.log"), 60u);
  }
  // Lines of the limit and one byte more.
  {
    TempDir dir;
    RotatingFile file(plain(dir, limit), fixedClock());
    ASSERT_FALSE(file.write("first\n"));
    // Too long for even an empty file, so rotating could not help: the line is refused and no
    // backup may appear.
    Error e = file.write(std::string(limit + 1, 'x'));
    ASSERT_TRUE(e);
    EXPECT_EQ(e.message(), "write length 10485761 exceeds maximum file size 10485760");
    EXPECT_EQ(readFile(dir / "mcp-app.log"), "first\n") << "a refused line leaves the file unchanged";
    ASSERT_FALSE(file.write("second\n"));
    EXPECT_EQ(readFile(dir / "mcp-app.log"), "first\nsecond\n");
    // The live file holds 13 bytes, so this line does not fit beside them: they move to the backup
    // and the line fills the new file to its last byte.
    ASSERT_FALSE(file.write(std::string(limit, 'y'))) << "a line of exactly the limit is accepted";
    EXPECT_EQ(fs::file_size(dir / "mcp-app.log"), static_cast<std::uintmax_t>(limit));
    EXPECT_EQ(readFile(dir / kBackup), "first\nsecond\n");
  }
}

TEST(RotatingFile, OversizeFirstLineOpensNothing) {
  TempDir dir;
  RotatingFile file(plain(dir, 10), fixedClock());
  // Eleven digits and a newline make 12 bytes against a limit of 10. The length is checked before
  // anything is opened, so not even an empty file is left.
  Error e = file.write("01234567890\n");
  EXPECT_EQ(e.message(), "write length 12 exceeds maximum file size 10");
  EXPECT_TRUE(testing::listNames(dir.path()).empty());
}

TEST(RotatingFile, BackupNameAndCompressionAtFixedInstant) {
  TempDir dir;
  writeFile(dir / "mcp-app.log", "old contents\n");
  // 13 old bytes and a 20-byte line pass the limit of 20, so the first write rotates, and the line
  // alone just fits. The one backup is within five, and by the fixed clock it has no age, so
  // retention keeps it.
  RotatingFile file({.path = dir / "mcp-app.log", .maxBytes = 20, .maxBackups = 5, .maxAgeDays = 7, .compress = true},
                    fixedClock());
  ASSERT_FALSE(file.write("new line that fills\n"));
  // Without this wait the listing could still show the plain backup. Afterwards only the
  // compressed one remains.
  file.waitForCleanup();
  EXPECT_EQ(testing::listNames(dir.path()),
            (std::vector<std::string>{"mcp-app-2025-04-20T02-40-37.123.log.gz", "mcp-app.log"}));
  EXPECT_EQ(testing::gunzipFile(dir.path() / "mcp-app-2025-04-20T02-40-37.123.log.gz"), "old contents\n");
  EXPECT_EQ(readFile(dir / "mcp-app.log"), "new line that fills\n");
}

TEST(RotatingFile, BackupNamesKeepZerosAndUseUtc) {
  struct Case {
    std::chrono::system_clock::time_point when;
    std::string name;
  };
  // The second case needs its zeros kept: 6 milliseconds must become ".006", not ".6", and January
  // "01".
  const Case cases[] = {
      {utc(2025, 4, 20, 2, 40, 37, 123), "mcp-app-2025-04-20T02-40-37.123.log"},
      {utc(2001, 1, 2, 3, 4, 5, 6), "mcp-app-2001-01-02T03-04-05.006.log"},
      {utc(1999, 12, 31, 23, 59, 59, 999), "mcp-app-1999-12-31T23-59-59.999.log"},
  };
  // POSIX zones count westwards, so "-5:30" is five and a half hours ahead of UTC. In local time
  // the last case would fall on 2000-01-01 at 05:29:59, and its backup would carry another year.
  testing::ScopedTimeZone tz("<+0530>-5:30");  // local time must not leak into names
  for (const auto& c : cases) {
    TempDir dir;
    writeFile(dir / "mcp-app.log", "x");
    // A limit of 1 makes the single old byte enough to rotate, while the one-byte line is still
    // accepted.
    RotatingFile file(plain(dir, 1), [&] { return c.when; });
    ASSERT_FALSE(file.write("y"));
    EXPECT_TRUE(fs::exists(dir / c.name)) << c.name;
  }
}

TEST(RotatingFile, NewFileTakesModeOwnerAndGroupOfOld) {
  ScopedUmask umask(0);
  TempDir dir;
  writeFile(dir / "mcp-app.log", "old\n");
  ASSERT_EQ(::chmod((dir / "mcp-app.log").c_str(), 0640), 0);
  // Giving a file to another user takes root's rights, so owner and group are checked only then;
  // the mode is checked either way.
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown((dir / "mcp-app.log").c_str(), 1234, 5678), 0);
  }
  // 4 + 4 bytes pass the limit of 5, so this write rotates. 0640 differs from the 0600 of a file
  // without a predecessor, which shows that the mode was carried over.
  RotatingFile file(plain(dir, 5), fixedClock());
  ASSERT_FALSE(file.write("new\n"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "mcp-app.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(readFile(dir / "mcp-app.log"), "new\n");
}

TEST(RotatingFile, OpenFailures) {
  TempDir dir;
  writeFile(dir / "file", "x");
  ASSERT_EQ(::symlink((dir / "missing").c_str(), (dir / "dangling").c_str()), 0);
  struct Case {
    std::string path, expected;
  };
  // In the first path a regular file stands where a directory is needed, so stat itself fails. In
  // the second, stat finds nothing behind the dangling link, so directories are created next, and
  // mkdir fails because the link already holds that name.
  const Case cases[] = {
      {dir / "file/mcp-app.log",
       "error getting log file info: stat " + (dir / "file/mcp-app.log") + ": Not a directory"},
      {dir / "dangling/sub/mcp-app.log",
       "can't make directories for new logfile: mkdir " + (dir / "dangling") + ": File exists"},
  };
  for (const auto& c : cases) {
    RotatingFile file({.path = c.path, .maxBytes = 100}, fixedClock());
    Error e = file.write("line\n");
    EXPECT_EQ(e.message(), c.expected);
    // No file stays open: the next write tries again and fails the same way.
    EXPECT_EQ(file.write("line\n").message(), c.expected);
  }
}

// A failing open is retried by the next write once the cause is gone.
TEST(RotatingFile, RecoversAfterFailure) {
  TempDir dir;
  auto logs = dir.path() / "logs";
  writeFile(logs, "in the way");
  RotatingFile file({.path = (logs / "mcp-app.log").string(), .maxBytes = 100}, fixedClock());
  // Here the Error must be set. The refused line is not kept for later: after the recovery the
  // file holds "kept" alone.
  EXPECT_TRUE(file.write("lost\n"));
  fs::remove(logs);
  ASSERT_FALSE(file.write("kept\n"));
  EXPECT_EQ(readFile(logs / "mcp-app.log"), "kept\n");
}

// A write the file system takes only in part (cut short at the file size
// limit) or not at all (starting at the limit) is an error, and leaves no
// partial line: the next record starts on a line of its own, and the counted
// size stays what is in the file, so the file still fills exactly to its limit.
TEST(RotatingFile, ShortOrFailedWriteLeavesNoPartialLine) {
  struct Case {
    const char* name;
    bool leftByEarlierRun;  // the first line is in the file before it is opened
    rlim_t fileSizeLimit;
    std::string expected;
  };
  TempDir dir;
  const std::string livePath = dir / "mcp-app.log";
  // The first line takes 20 bytes and the lost one needs 20 more. A limit of 30 lets 10 of them
  // in, a short write; a limit of 20 lets in none, and the system reports the error.
  const Case cases[] = {
      {"cut short in a new file", false, 30, "short write"},
      {"cut short in a reopened file", true, 30, "short write"},
      {"refused", false, 20, "write " + livePath + ": File too large"},
  };
  const std::string first(19, 'a'), lost(19, 'b'), next(19, 'c');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(livePath, ec);
    if (c.leftByEarlierRun) writeFile(livePath, first + "\n");
    {
      RotatingFile file({.path = livePath, .maxBytes = 100}, fixedClock());
      if (!c.leftByEarlierRun) {
        ASSERT_FALSE(file.write(first + "\n"));
      }
      {
        // The limit covers just the failing write; once the scope ends, the next record can be
        // written normally.
        testing::ScopedFileSizeLimit limit(c.fileSizeLimit);
        ASSERT_TRUE(limit.ok());
        EXPECT_EQ(file.write(lost + "\n").message(), c.expected);
      }
      EXPECT_EQ(readFile(livePath), first + "\n") << "the partial line is cut off";
      ASSERT_FALSE(file.write(next + "\n"));
      EXPECT_EQ(readFile(livePath), first + "\n" + next + "\n");
      // If the 10 bytes of the cut line were still counted, this would come to 110 and rotate, so
      // the missing backup shows that the count was corrected as well as the file.
      ASSERT_FALSE(file.write(std::string(60, 'd')));  // 20 + 20 + 60: exactly the limit
      EXPECT_EQ(fs::file_size(livePath), 100u);
      EXPECT_FALSE(fs::exists(dir / kBackup)) << "no rotation before the limit";
    }
    EXPECT_EQ(testing::listNames(dir.path()), std::vector<std::string>{"mcp-app.log"});
  }
}

// Rotations within one millisecond of the clock (or after the clock stepped
// back onto an old backup's instant) give no backup name twice: no backup,
// plain or compressed, is replaced by a later one.
TEST(RotatingFile, RotationsAtOneInstantKeepEveryBackup) {
  TempDir dir;
  // .123 is taken by a plain backup and .124 by a compressed one, so the first rotation has to
  // move on to .125. Looking for plain names alone would miss the second.
  writeFile(dir / kBackup, "older backup\n");
  writeFile(dir / "mcp-app-2025-04-20T02-40-37.124.log.gz", "older compressed backup");
  {
    RotatingFile file(plain(dir, 10), fixedClock());
    // The limit is 10 and each line has 9 or 10 bytes, so no two fit together: four writes make
    // three rotations, .125 to .127, and the last line stays live. "line three" has no newline
    // because an eleventh byte would be refused.
    for (const char* line : {"line one\n", "line two\n", "line three", "line four\n"}) {
      ASSERT_FALSE(file.write(line)) << line;
    }
  }
  EXPECT_EQ(testing::listNames(dir.path()), (std::vector<std::string>{
                                                "mcp-app-2025-04-20T02-40-37.123.log",
                                                "mcp-app-2025-04-20T02-40-37.124.log.gz",
                                                "mcp-app-2025-04-20T02-40-37.125.log",
                                                "mcp-app-2025-04-20T02-40-37.126.log",
                                                "mcp-app-2025-04-20T02-40-37.127.log",
                                                "mcp-app.log",
                                            }));
  EXPECT_EQ(readFile(dir / kBackup), "older backup\n");
  EXPECT_EQ(readFile(dir / "mcp-app-2025-04-20T02-40-37.124.log.gz"), "older compressed backup");
  EXPECT_EQ(readFile(dir / "mcp-app-2025-04-20T02-40-37.125.log"), "line one\n");
  EXPECT_EQ(readFile(dir / "mcp-app-2025-04-20T02-40-37.126.log"), "line two\n");
  EXPECT_EQ(readFile(dir / "mcp-app-2025-04-20T02-40-37.127.log"), "line three");
  EXPECT_EQ(readFile(dir / "mcp-app.log"), "line four\n");
}

// Several threads write through many rotations: every line arrives once,
// whole, in some file.
TEST(RotatingFile, ConcurrentWritersLoseNoLine) {
  TempDir dir;
  constexpr int kThreads = 6;
  constexpr int kLines = 1500;
  // Each rotation gets its own millisecond, so backup names never collide.
  auto tick = std::make_shared<std::atomic<std::int64_t>>(0);
  // The counter sits behind a shared pointer, so copies of the clock draw from the same sequence,
  // and the atomic step gives concurrent callers different milliseconds.
  Clock clock = [tick] { return kInstant + std::chrono::milliseconds(tick->fetch_add(1)); };
  {
    RotatingFile file({.path = dir / "mcp-app.log", .maxBytes = 2048, .compress = true}, clock);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kLines; ++i) {
          // The whole line follows from t and i, so the reader can rebuild it and compare every
          // byte. The padding of 0 to 36 letters varies the length, so files fill up at different
          // points.
          std::string line = "{\"thread\":" + std::to_string(t) + ",\"seq\":" + std::to_string(i) + ",\"pad\":\"" +
                             std::string(static_cast<std::size_t>(i % 37), 'p') + "\"}\n";
          if (file.write(line)) ++failures;
        }
      });
    }
    // All writers must be done before the wait below, or a later rotation could leave a backup
    // still uncompressed.
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    file.waitForCleanup();
  }

  std::map<std::pair<int, int>, int> seen;
  int backups = 0;
  for (const auto& name : testing::listNames(dir.path())) {
    std::string text;
    if (name.ends_with(".gz")) {
      auto data = testing::gunzipFile(dir.path() / name);
      ASSERT_TRUE(data) << name;
      text = *data;
      ++backups;
    } else {
      ASSERT_EQ(name, "mcp-app.log") << "every backup is compressed after the last pass";
      text = readFile(dir.path() / name);
    }
    EXPECT_LE(text.size(), 2048u) << name;
    ASSERT_TRUE(text.empty() || text.back() == '\n') << name << " ends inside a line";
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      int t = -1, i = -1;
      // Only the two numbers are read here. The line rebuilt from them is then compared in full,
      // which catches a tail that belongs to another record.
      ASSERT_EQ(std::sscanf(line.c_str(), "{\"thread\":%d,\"seq\":%d,", &t, &i), 2) << line;
      std::string expected = "{\"thread\":" + std::to_string(t) + ",\"seq\":" + std::to_string(i) + ",\"pad\":\"" +
                             std::string(static_cast<std::size_t>(i % 37), 'p') + "\"}";
      ASSERT_EQ(line, expected) << "split or mixed line in " << name;
      ++seen[{t, i}];
    }
  }
  // 9,000 lines of about 50 bytes make some 450,000 bytes, or over 200 files of 2,048, so a count
  // above 100 proves that writing really went through many rotations.
  EXPECT_GT(backups, 100);
  // 6 * 1500 = 9,000 different pairs mean that no line is lost; a count of 1 for each means that
  // none was written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [key, count] : seen) ASSERT_EQ(count, 1) << key.first << "/" << key.second;
}

}  // namespace
}  // namespace orvik::zlog
