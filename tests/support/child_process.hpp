// A child process for tests: started with its output in files, killed and
// reaped when the object goes.
//
//   ChildProcess sim({ORVIK_BOX_SIM_BIN, "--insecure"}, dir + "/sim.out", dir + "/sim.err");
//   ASSERT_TRUE(sim.started()) << sim.startError();
//   sim.kill(SIGTERM);
//   EXPECT_EQ(sim.waitExit(5s), 0) << sim.err();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvik::testsupport {

class ChildProcess {
 public:
  // Starts `argv` (argv[0] a path; PATH is not searched) with standard input
  // from /dev/null and standard output and error appended to the two files
  // (which may be one); the variables in `unsetEnv` are removed from the
  // child's environment. The child is killed (SIGKILL) when the thread that
  // started it ends, so that a crashed test leaves no process behind: start
  // it from a thread that outlives it.
  ChildProcess(std::vector<std::string> argv, std::string stdoutPath, std::string stderrPath,
               std::vector<std::string> unsetEnv = {});
  // Kills (SIGKILL) and reaps a child that has not been waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // False when the program could not be run (fork, an output file or exec
  // failed); startError() says why.
  bool started() const { return pid_ > 0; }
  const std::string& startError() const { return startError_; }

  // The exit status once the process has ended within `limit`; nothing while
  // it runs, or when it never started. A death by signal reads as 128 + the
  // signal number.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  // Waits however long the process takes; its exit status as waitExit gives
  // it, or -1 when it never started.
  int wait();
  bool running() { return !waitExit(std::chrono::milliseconds(0)); }
  // Sends `signal` unless the process has been reaped.
  void kill(int signal);

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::string startError_;
  std::optional<int> status_;
  std::string stdout_, stderr_;
};

}  // namespace orvik::testsupport
