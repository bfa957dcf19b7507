/*
 * Forks and execs a program with its standard files redirected, then tracks it until it is reaped.
 * The constructor blocks on a pipe until the child has either exec'd or reported why it could not,
 * so started() is settled when it returns. pid_ is set only for a program that runs, and status_
 * only once waiting for it is over; the other methods look at both first, so a reaped pid, which
 * the system may give to another process, is never signalled or waited for.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/files.hpp"

extern char** environ;

namespace orvik::testsupport {
namespace {

// What a child that could not exec writes to its parent before it exits.
struct StartFailure {
  bool atExec;  // else at opening the standard files
  int error;    // errno
};

// An exit with 3 gives 3; a death by SIGKILL (9) gives 137.
int statusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus); }

}  // namespace

ChildProcess::ChildProcess(std::vector<std::string> argv, std::string stdoutPath, std::string stderrPath,
                           std::vector<std::string> unsetEnv)
    : stdout_(std::move(stdoutPath)), stderr_(std::move(stderrPath)) {
  // Everything the child needs is made here: between fork and exec it may
  // only make async-signal-safe calls, since other threads may hold locks.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool drop = false;
    // The "=" makes the whole name match: unsetting HOME drops "HOME=/root" but keeps
    // "HOMEPAGE=x".
    for (const auto& name : unsetEnv) drop = drop || entry.rfind(name + "=", 0) == 0;
    if (!drop) env.push_back(std::move(entry));
  }
  std::vector<char*> args, envp;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* files[] = {"/dev/null", stdout_.c_str(), stderr_.c_str()};
  const int flags[] = {O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, O_WRONLY | O_CREAT | O_APPEND};

  // Closed by a successful exec: a read that finds it closed without a
  // report means the program runs.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    startError_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no death signal would come; a
    // changed parent pid shows that.
    if (getppid() != parent) _exit(127);
    auto fail = [&](bool atExec) {
      const StartFailure failure{atExec, errno};
      (void)!write(report[1], &failure, sizeof failure);
      _exit(127);
    };
    int fds[3];
    for (int i = 0; i < 3; ++i) {
      fds[i] = open(files[i], flags[i], 0644);
      if (fds[i] < 0) fail(false);
    }
    for (int i = 0; i < 3; ++i) {
      if (dup2(fds[i], i) < 0) fail(false);
    }
    for (int fd : fds) {
      if (fd > 2) close(fd);
    }
    execve(args[0], args.data(), envp.data());
    fail(true);
  }
  // Saved at once, since close() may overwrite errno.
  const int forkError = errno;
  // While the parent held its own copy of the write end, the read below would never see end of
  // file after a successful exec.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    startError_ = std::string("fork: ") + std::strerror(forkError);
    return;
  }
  StartFailure failure{};
  ssize_t got = 0;
  while ((got = read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  close(report[0]);
  // A full report means failure; zero bytes mean that exec closed the pipe.
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int ignored = 0;
    // The failed child is reaped here because pid_ stays -1, so neither wait() nor the destructor
    // would do it.
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    startError_ = (failure.atExec ? "exec " + argv[0] : std::string("opening its standard files")) + ": " +
                  std::strerror(failure.error);
    return;
  }
  pid_ = pid;
}

ChildProcess::~ChildProcess() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGKILL);
  (void)wait();
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds limit) {
  if (status_ || pid_ <= 0) return status_;
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = statusOf(status);
      return status_;
    }
    // Tested after waitpid, so a limit of 0 still polls once, as running() needs.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int ChildProcess::wait() {
  if (status_ || pid_ <= 0) return status_.value_or(-1);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) {
      status_ = -1;  // not ours to wait for: never signal that pid again
      return *status_;
    }
  }
  status_ = statusOf(status);
  return *status_;
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

std::string ChildProcess::out() const { return readFile(stdout_); }
std::string ChildProcess::err() const { return readFile(stderr_); }

}  // namespace orvik::testsupport
