// Built and run only without sanitizers: the test caps the process's address
// space, which AddressSanitizer's shadow memory cannot live under.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "no_new_threads.hpp"
#include "test_support.hpp"
#include "zlog/logger.hpp"

namespace orvik::zlog {
namespace {

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A logger whose writer thread cannot start loses no record: each is written
// by the thread that completes it, which is said once on standard error; a
// later record starts the writer thread, and records are queued again.
TEST(Logger, WithoutAWriterThreadRecordsAreWrittenByTheirCallers) {
  testing::ScopedGlobalLevel restoreLevel;
  testing::CapturedFd out, err;
  std::optional<Logger> lg;
  {
    testing::ScopedNoNewThreads noThreads;
    ASSERT_TRUE(noThreads.ok());
    lg = NewLogger({.LogLevel = "info"}, {.stdoutFd = out.fd(), .stderrFd = err.fd()});
    lg->info().msg("first");
    lg->info().msg("second");
  }
  EXPECT_NE(out.text().find("first"), std::string::npos) << "written before the call returned: " << out.text();
  EXPECT_NE(out.text().find("second"), std::string::npos) << out.text();
  // Once, however many records found no thread.
  const std::string notice = err.text();
  EXPECT_TRUE(notice.starts_with("zlog: could not start the writer thread: ")) << notice;
  EXPECT_TRUE(notice.ends_with("; records are written by the threads that complete them until it starts\n")) << notice;
  EXPECT_EQ(notice.find('\n'), notice.size() - 1) << notice;

  const std::size_t before = threadCount();
  lg->info().msg("third");
  EXPECT_EQ(threadCount(), before + 1) << "the writer thread did not start";
  ASSERT_TRUE(lg->flush());
  EXPECT_NE(out.text().find("third"), std::string::npos) << out.text();
  EXPECT_EQ(err.text(), notice);
}

}  // namespace
}  // namespace orvik::zlog
