// A child process for tests: started with its output in files, killed and
// reaped when the object goes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace orvik::e2e {

class ChildProcess {
 public:
  // Starts `argv` with stdout and stderr appended to the two files; the
  // variables in `unsetEnv` are removed from the child's environment.
  ChildProcess(std::vector<std::string> argv, std::string stdoutPath, std::string stderrPath,
               std::vector<std::string> unsetEnv = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status once the process has ended within `limit`; nothing while
  // it runs. A death by signal reads as 128 + the signal number.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  bool running() { return !waitExit(std::chrono::milliseconds(0)); }
  void kill(int signal);

  std::string out() const;
  std::string err() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stdout_, stderr_;
};

std::string readFile(const std::string& path);

}  // namespace orvik::e2e
