#include "zlog/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "zlog/console_format.hpp"

namespace orvik::zlog {
namespace {

using testing::Pipe;
using testing::ScopedEnv;
using testing::ScopedSignalIgnore;

// A record whose message is `size` copies of `fill`.
std::string recordWithMessage(std::size_t size, char fill = 'm') {
  return R"({"level":"info","time":"2025-04-20T02:40:37Z","message":")" + std::string(size, fill) + "\"}\n";
}

std::string consoleLineOf(const std::string& record) {
  return formatConsoleLine(record, {.colour = false, .cwd = "/nowhere"}).value();
}

int bytesQueued(int readFd) {
  int n = 0;
  ::ioctl(readFd, FIONREAD, &n);
  return n;
}

// Waits (generously) until the pipe's buffer is full, that is until a writer
// on it has put in all it can and is blocked or about to be refused.
void waitUntilFull(Pipe& pipe) {
  int capacity = ::fcntl(pipe.writeFd(), F_GETPIPE_SZ);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (bytesQueued(pipe.readFd()) < capacity && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(bytesQueued(pipe.readFd()), capacity);
}

// A handler that does nothing, installed without SA_RESTART so that a blocked
// write returns early: with part of its data written, it returns that count.
class ScopedInterruptingSignal {
 public:
  explicit ScopedInterruptingSignal(int sig) : sig_(sig) {
    struct sigaction act {};
    act.sa_handler = [](int) {};
    ::sigaction(sig_, &act, &old_);
  }
  ~ScopedInterruptingSignal() { ::sigaction(sig_, &old_, nullptr); }
  ScopedInterruptingSignal(const ScopedInterruptingSignal&) = delete;
  ScopedInterruptingSignal& operator=(const ScopedInterruptingSignal&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
};

TEST(ConsoleWriter, FailureReasonsAreReported) {
  ScopedEnv noColor("NO_COLOR", "1");
  ScopedSignalIgnore noSigpipe(SIGPIPE);
  Pipe noReader;
  noReader.closeRead();
  int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    const char* name;
    int fd;
    std::string expected;
  };
  const Case cases[] = {
      {"pipe without reader", noReader.writeFd(), "write: Broken pipe"},
      {"full device", full, "write: No space left on device"},
      {"closed descriptor", -1, "write: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    ConsoleWriter writer(c.fd, "/nowhere");
    EXPECT_EQ(writer.write(recordWithMessage(10)).message(), c.expected) << c.name;
  }
  ::close(full);
}

// A blocking write to a pipe that a signal interrupts after part of the line
// went out returns that part's length: the rest must follow.
TEST(ConsoleWriter, InterruptedPartialWriteIsFinished) {
  ScopedEnv noColor("NO_COLOR", "1");
  ScopedInterruptingSignal interrupting(SIGUSR1);
  Pipe pipe;
  const std::string record = recordWithMessage(std::size_t{1} << 20);
  Error result;
  std::thread writing([&] {
    ConsoleWriter writer(pipe.writeFd(), "/nowhere");
    result = writer.write(record);
    pipe.closeWrite();
  });
  waitUntilFull(pipe);
  ::pthread_kill(writing.native_handle(), SIGUSR1);
  std::string received = pipe.readToEnd();
  writing.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_EQ(received.size(), consoleLineOf(record).size());
  EXPECT_TRUE(received == consoleLineOf(record)) << "the line arrives whole";
}

// A non-blocking console that takes part of a line and then has no room: the
// writer waits for room to finish the line instead of cutting it short.
TEST(ConsoleWriter, NonBlockingConsoleFinishesLineOnceThereIsRoom) {
  ScopedEnv noColor("NO_COLOR", "1");
  Pipe pipe;
  pipe.setWriteNonBlocking();
  const std::string record = recordWithMessage(100 * 1024);
  Error result;
  std::thread writing([&] {
    ConsoleWriter writer(pipe.writeFd(), "/nowhere");
    result = writer.write(record);
    pipe.closeWrite();
  });
  waitUntilFull(pipe);
  std::string received = pipe.readToEnd();
  writing.join();
  EXPECT_FALSE(result) << result.message();
  EXPECT_TRUE(received == consoleLineOf(record)) << received.size() << " of " << consoleLineOf(record).size();
}

// Nobody ever makes room: the write gives up instead of spinning, a record
// that finds the console full is refused at once, and the first record that
// gets through ends the cut line first so that it is not glued to it.
TEST(ConsoleWriter, StalledConsoleGivesUpAndEndsTheCutLineLater) {
  ScopedEnv noColor("NO_COLOR", "1");
  Pipe pipe;
  pipe.setWriteNonBlocking();
  int capacity = ::fcntl(pipe.writeFd(), F_GETPIPE_SZ);
  ConsoleWriter writer(pipe.writeFd(), "/nowhere");
  const std::string cut = recordWithMessage(100 * 1024, 'c');
  const std::string next = recordWithMessage(10, 'n');

  auto pending = std::async(std::launch::async, [&] { return writer.write(cut); });
  bool returned = pending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  if (!returned) {
    std::vector<char> drain(static_cast<std::size_t>(capacity));
    (void)::read(pipe.readFd(), drain.data(), drain.size());  // lets the writer end
  }
  ASSERT_TRUE(returned) << "a stalled console must not hold the writer forever";
  Error stalled = pending.get();
  EXPECT_EQ(stalled.message(), "write: Resource temporarily unavailable");

  EXPECT_EQ(writer.write(next).message(), "write: Resource temporarily unavailable") << "no room at all";

  std::string received(static_cast<std::size_t>(capacity), '\0');
  ASSERT_EQ(::read(pipe.readFd(), received.data(), received.size()), capacity);
  EXPECT_FALSE(writer.write(next));
  pipe.closeWrite();
  received += pipe.readToEnd();
  EXPECT_TRUE(received == consoleLineOf(cut).substr(0, capacity) + "\n" + consoleLineOf(next))
      << received.substr(capacity);
}

// Lines longer than the pipe's atomic size, written by two threads while the
// reader is slow, arrive whole and unmixed.
TEST(ConsoleWriter, ConcurrentLongLinesStayWhole) {
  ScopedEnv noColor("NO_COLOR", "1");
  Pipe pipe;
  constexpr int kLinesPerThread = 40;
  const std::string records[] = {recordWithMessage(20000, 'a'), recordWithMessage(20000, 'b')};
  ConsoleWriter writer(pipe.writeFd(), "/nowhere");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (const auto& record : records) {
    threads.emplace_back([&] {
      for (int i = 0; i < kLinesPerThread; ++i) {
        if (writer.write(record)) ++failures;
      }
    });
  }
  std::thread closer([&] {
    for (auto& t : threads) t.join();
    pipe.closeWrite();
  });
  // Small reads keep the pipe near full, so that both writers wait for room
  // in the middle of their lines.
  std::string received;
  char buf[1000];
  for (ssize_t n; (n = ::read(pipe.readFd(), buf, sizeof buf)) != 0;) {
    if (n > 0) received.append(buf, static_cast<std::size_t>(n));
  }
  closer.join();
  EXPECT_EQ(failures.load(), 0);

  const std::string lines[] = {consoleLineOf(records[0]), consoleLineOf(records[1])};
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < received.size(); ++count) {
    std::size_t end = received.find('\n', pos);
    ASSERT_NE(end, std::string::npos);
    std::string line = received.substr(pos, end + 1 - pos);
    ASSERT_TRUE(line == lines[0] || line == lines[1]) << "mixed line " << count;
    pos = end + 1;
  }
  EXPECT_EQ(count, 2u * kLinesPerThread);
}

}  // namespace
}  // namespace orvik::zlog
