// Helpers of the logging tests: temporary directories, captured output,
// scoped process settings and reading gzip files back.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "zlog/level.hpp"

namespace orvik::zlog::testing {

namespace fs = std::filesystem;

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// Reads a whole gzip file back; nothing when zlib reports an error.
inline std::optional<std::string> gunzipFile(const fs::path& path) {
  gzFile gz = gzopen(path.c_str(), "rb");
  if (gz == nullptr) return std::nullopt;
  std::string data;
  char buf[16384];
  int n;
  while ((n = gzread(gz, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
  int errnum = Z_OK;
  gzerror(gz, &errnum);
  bool ok = n == 0 && errnum == Z_OK;
  gzclose(gz);
  if (!ok) return std::nullopt;
  return data;
}

inline std::vector<std::string> listNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// A file that stands in for standard output or error.
class CapturedFd {
 public:
  CapturedFd() {
    char tmpl[] = "/tmp/zlog-capture-XXXXXX";
    fd_ = ::mkstemp(tmpl);
    path_ = tmpl;
  }
  ~CapturedFd() {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  CapturedFd(const CapturedFd&) = delete;
  CapturedFd& operator=(const CapturedFd&) = delete;

  int fd() const { return fd_; }
  std::string text() const { return readFile(path_); }

 private:
  int fd_;
  std::string path_;
};

// Sets (or with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A POSIX TZ rule for one scope, so that local time is known in tests.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& rule) : env_("TZ", rule) { ::tzset(); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // Members die in reverse order: TZ is restored first, then re-read.
  struct Retzset {
    ~Retzset() { ::tzset(); }
  } retzset_;
  ScopedEnv env_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

class ScopedGlobalLevel {
 public:
  ScopedGlobalLevel() : old_(globalLevel()) {}
  ~ScopedGlobalLevel() { setGlobalLevel(old_); }
  ScopedGlobalLevel(const ScopedGlobalLevel&) = delete;
  ScopedGlobalLevel& operator=(const ScopedGlobalLevel&) = delete;

 private:
  Level old_;
};

// A signal's disposition set to "ignore" for one scope, so that a test can
// see EPIPE or EFBIG instead of dying of SIGPIPE or SIGXFSZ.
class ScopedSignalIgnore {
 public:
  explicit ScopedSignalIgnore(int sig) : sig_(sig) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(sig_, &ignore, &old_);
  }
  ~ScopedSignalIgnore() { ::sigaction(sig_, &old_, nullptr); }
  ScopedSignalIgnore(const ScopedSignalIgnore&) = delete;
  ScopedSignalIgnore& operator=(const ScopedSignalIgnore&) = delete;

 private:
  int sig_;
  struct sigaction old_ {};
};

// The process's file size limit (RLIMIT_FSIZE) lowered for one scope: a write
// that would pass it is cut short, one that starts at it fails with EFBIG.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : ignoreSignal_(SIGXFSZ) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    rlimit lowered = old_;
    lowered.rlim_cur = bytes;
    ok_ = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~ScopedFileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &old_); }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  bool ok() const { return ok_; }

 private:
  ScopedSignalIgnore ignoreSignal_;
  rlimit old_{};
  bool ok_ = false;
};

// A pipe that stands in for a console; either end can be closed early.
class Pipe {
 public:
  Pipe() {
    int fds[2] = {-1, -1};
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read_ = fds[0];
      write_ = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int readFd() const { return read_; }
  int writeFd() const { return write_; }
  void closeRead() { closeFd(read_); }
  void closeWrite() { closeFd(write_); }

  // Shrinks the buffer to its smallest size (one page); returns the size.
  int shrink() { return ::fcntl(write_, F_SETPIPE_SZ, 0); }
  void setWriteNonBlocking() { ::fcntl(write_, F_SETFL, ::fcntl(write_, F_GETFL) | O_NONBLOCK); }

  // Fills the buffer to the last byte, so that the next write to a blocking
  // write end waits for a reader; returns the bytes put in.
  std::size_t fill() {
    const int flags = ::fcntl(write_, F_GETFL);
    ::fcntl(write_, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, '.');
    std::size_t filled = 0;
    for (ssize_t n; (n = ::write(write_, chunk.data(), chunk.size())) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) filled += static_cast<std::size_t>(n);
    }
    for (ssize_t n; (n = ::write(write_, chunk.data(), 1)) > 0 || (n < 0 && errno == EINTR);) {
      if (n > 0) filled += static_cast<std::size_t>(n);
    }
    ::fcntl(write_, F_SETFL, flags);
    return filled;
  }

  // Everything written until the write end is closed.
  std::string readToEnd() {
    std::string data;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(read_, buf, sizeof buf)) != 0) {
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
  }

 private:
  static void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int read_ = -1;
  int write_ = -1;
};

// True while thread `tid` of this process sleeps (state S), such as in a
// wait on a condition variable or in a write to a full pipe.
inline bool threadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');  // the command name before it may hold anything
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// A fixed instant given as UTC calendar fields.
inline std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  using namespace std::chrono;
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

}  // namespace orvik::zlog::testing
