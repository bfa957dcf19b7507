#include "zlog/record_queue.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_for.hpp"
#include "test_support.hpp"

namespace orvik::zlog {
namespace {

using std::chrono::steady_clock;

// The i-th line pushed: `bytes` times a letter of its own.
std::string lineOf(std::size_t i, std::size_t bytes) { return std::string(bytes, static_cast<char>('A' + i)); }

// What take() gave, as "#i" for the i-th line pushed, after "[R dropped, K kept] "
// when it reports drops first, or "[…] alone" for a report on its own.
std::string describe(const QueuedRecord& r) {
  std::string out;
  if (r.droppedBefore) {
    out =
        "[" + std::to_string(r.droppedBefore.records) + " dropped, " + std::to_string(r.droppedBefore.kept) + " kept] ";
  }
  if (!r.line) return out + "alone";
  return out + "#" + std::to_string((*r.line)[0] - 'A');
}

// Everything the queue hands out after close(), each finished in turn.
std::vector<std::string> drain(RecordQueue& q) {
  q.close();
  std::vector<std::string> out;
  while (auto r = q.take()) {
    out.push_back(describe(*r));
    q.finished(*r);
  }
  return out;
}

TEST(RecordQueue, BoundsAdmitAndDropInOrder) {
  struct Push {
    std::size_t bytes;
    bool keep;
    bool admitted;
  };
  const struct {
    const char* label;
    QueueLimits limits;
    std::vector<Push> pushes;
    std::vector<std::string> taken;
  } cases[] = {
      {"record bound, then the reserve",
       {.records = 2, .bytes = 1000, .keptRecords = 1, .keptBytes = 1000},
       {{10, false, true},
        {10, false, true},
        {10, false, false},
        {10, true, true},
        {10, true, false},
        {10, false, false}},
       {"#0", "#1", "[1 dropped, 0 kept] #3", "[2 dropped, 1 kept] alone"}},
      {"byte bound, then the reserve",
       {.records = 10, .bytes = 25, .keptRecords = 10, .keptBytes = 10},
       {{10, false, true},
        {10, false, true},
        {10, false, false},  // 30 > 25
        {5, false, true},    // 25 fits exactly
        {1, false, false},
        {10, true, true},  // 35 fits the reserve exactly
        {1, true, false},
        {1, false, false}},
       {"#0", "#1", "[1 dropped, 0 kept] #3", "[1 dropped, 0 kept] #5", "[2 dropped, 1 kept] alone"}},
      {"a record larger than any room",
       {.records = 10, .bytes = 8, .keptRecords = 10, .keptBytes = 8},
       {{9, false, false}, {17, true, false}, {16, true, true}, {0, false, false}},
       {"[2 dropped, 1 kept] #2", "[1 dropped, 0 kept] alone"}},
      {"no room at all for ordinary records",
       {.records = 0, .bytes = 1000, .keptRecords = 1, .keptBytes = 1000},
       {{1, false, false}, {1, true, true}, {1, false, false}},
       {"[1 dropped, 0 kept] #1", "[1 dropped, 0 kept] alone"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordQueue q(c.limits);
    for (std::size_t i = 0; i < c.pushes.size(); ++i) {
      EXPECT_EQ(q.push(lineOf(i, c.pushes[i].bytes), c.pushes[i].keep), c.pushes[i].admitted) << "push " << i;
    }
    const auto dropped = std::count_if(c.pushes.begin(), c.pushes.end(), [](const Push& p) { return !p.admitted; });
    EXPECT_EQ(q.droppedTotal(), static_cast<std::uint64_t>(dropped));
    EXPECT_EQ(drain(q), c.taken);
    EXPECT_EQ(q.droppedTotal(), static_cast<std::uint64_t>(dropped));
  }
}

// The record the writer has taken keeps its room until it is finished.
TEST(RecordQueue, ARecordBeingWrittenHoldsItsRoom) {
  RecordQueue q({.records = 1, .bytes = 1000, .keptRecords = 0, .keptBytes = 0});
  ASSERT_TRUE(q.push(lineOf(0, 1), false));
  auto inHand = q.take();
  ASSERT_TRUE(inHand);
  EXPECT_FALSE(q.push(lineOf(1, 1), false));
  q.finished(*inHand);
  EXPECT_TRUE(q.push(lineOf(2, 1), false));
  EXPECT_EQ(drain(q), std::vector<std::string>{"[1 dropped, 0 kept] #2"});
}

// waitFinished covers the records queued before it, and the report of drops
// not yet reported, and nothing queued after it.
TEST(RecordQueue, WaitFinishedCoversRecordsAndReportsOwed) {
  RecordQueue q({.records = 1, .bytes = 1000, .keptRecords = 0, .keptBytes = 0});
  const auto now = [] { return steady_clock::now(); };
  EXPECT_TRUE(q.waitFinished(now()));

  ASSERT_TRUE(q.push(lineOf(0, 1), false));
  EXPECT_FALSE(q.waitFinished(now()));
  auto first = q.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(q.waitFinished(now())) << "taken is not finished";
  EXPECT_FALSE(q.push(lineOf(1, 1), false));
  q.finished(*first);
  EXPECT_FALSE(q.waitFinished(now())) << "the drop is not reported yet";

  auto report = q.take();
  ASSERT_TRUE(report);
  EXPECT_EQ(describe(*report), "[1 dropped, 0 kept] alone");
  q.finished(*report);
  EXPECT_TRUE(q.waitFinished(now()));
}

TEST(RecordQueue, DiscardCountsWhatWillNotBeWritten) {
  RecordQueue q({.records = 3, .bytes = 1000, .keptRecords = 0, .keptBytes = 0});
  for (std::size_t i = 0; i < 5; ++i) (void)q.push(lineOf(i, 1), false);
  auto inHand = q.take();
  ASSERT_TRUE(inHand);
  const auto left = q.discard();
  EXPECT_EQ(left.records, 3u) << "the one in hand and the two queued";
  EXPECT_EQ(left.dropped, (DropCount{2, 0}));
  q.finished(*inHand);
  EXPECT_TRUE(q.push(lineOf(5, 1), false)) << "the room is free again";
  EXPECT_EQ(drain(q), std::vector<std::string>{"#5"});
}

// A writer asleep on an empty queue wakes for a record, for a drop it owes a
// report of, and for close().
TEST(RecordQueue, AWaitingWriterWakesForWhatItOwes) {
  const struct {
    const char* label;
    std::function<void(RecordQueue&)> act;
    std::optional<std::string> taken;  // none: take() ends
  } cases[] = {
      {"a record", [](RecordQueue& q) { (void)q.push(lineOf(0, 4), false); }, "#0"},
      {"a record too large", [](RecordQueue& q) { (void)q.push(lineOf(0, 40), false); }, "[1 dropped, 0 kept] alone"},
      {"close", [](RecordQueue& q) { q.close(); }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordQueue q({.records = 4, .bytes = 8, .keptRecords = 0, .keptBytes = 0});
    std::atomic<pid_t> writerTid{0};
    std::atomic<bool> returned{false};
    std::optional<std::string> taken;
    std::thread writer([&] {
      writerTid = ::gettid();
      if (auto r = q.take()) taken = describe(*r);
      returned = true;
    });
    EXPECT_TRUE(testsupport::waitFor([&] { return writerTid.load() != 0 && testing::threadSleeps(writerTid.load()); }))
        << "the writer never waited";
    c.act(q);
    const bool woke = testsupport::waitFor([&] { return returned.load(); });
    q.close();  // lets a writer that did not wake go, so that it can be joined
    writer.join();
    EXPECT_TRUE(woke);
    EXPECT_EQ(taken, c.taken);
  }
}

}  // namespace
}  // namespace orvik::zlog
