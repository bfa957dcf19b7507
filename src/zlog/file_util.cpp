#include "zlog/file_util.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace orvik::zlog {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    (void)close();
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { (void)close(); }

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

Error UniqueFd::close() {
  if (fd_ < 0) return {};
  int fd = release();
  // No retry on EINTR: on Linux the descriptor is already released.
  if (::close(fd) != 0) return sysError("close", "", errno);
  return {};
}

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  if (!path.empty()) {
    text += ' ';
    text += path;
  }
  text += ": ";
  text += std::strerror(err);
  return Error(std::move(text), err);
}

Error sysError2(std::string_view op, std::string_view from, std::string_view to, int err) {
  std::string both(from);
  both += ' ';
  both += to;
  return sysError(op, both, err);
}

Error makeDirs(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return sysError("mkdir", path, ENOTDIR);
  }
  // Create the parent first, so that the error names the first component that
  // could not be made.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto slash = trimmed.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (Error e = makeDirs(trimmed.substr(0, slash), mode)) return e;
  }
  if (::mkdir(trimmed.c_str(), mode) == 0) return {};
  int err = errno;
  // Another process may have made it in the meantime.
  if (::stat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return sysError("mkdir", trimmed, err);
}

namespace {

// Waits until `fd` can take data; false when `deadline` passes first or the
// wait itself fails.
bool waitWritable(int fd, std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  while (true) {
    auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
    int rc = ::poll(&p, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
    if (rc > 0) return true;  // room, or a condition the next write reports
    if (rc < 0 && errno == EINTR) continue;
    return false;
  }
}

}  // namespace

WriteOutcome writeAll(int fd, std::string_view data, std::chrono::milliseconds stallLimit) {
  WriteOutcome out;
  bool stalled = false;  // no byte out since stallDeadline was set
  std::chrono::steady_clock::time_point stallDeadline{};
  while (out.written < data.size()) {
    ssize_t n = ::write(fd, data.data() + out.written, data.size() - out.written);
    if (n > 0) {
      out.written += static_cast<std::size_t>(n);
      stalled = false;
      continue;
    }
    if (n == 0) {
      out.error = Error("short write");
      return out;
    }
    int err = errno;
    if (err == EINTR) continue;
    // With nothing out yet the whole line is refused: the caller does not
    // wait, and no fragment is left behind.
    if ((err == EAGAIN || err == EWOULDBLOCK) && out.written > 0) {
      if (!stalled) {
        stalled = true;
        stallDeadline = std::chrono::steady_clock::now() + stallLimit;
      }
      if (waitWritable(fd, stallDeadline)) continue;
    }
    out.error = sysError("write", "", err);
    return out;
  }
  return out;
}

std::string dirName(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? "." : parent;
}

std::string baseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

std::string joinClean(const std::string& dir, const std::string& name) {
  std::string joined = dir.empty() ? name : dir + "/" + name;
  auto clean = std::filesystem::path(joined).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean.empty() ? "." : clean;
}

}  // namespace orvik::zlog
