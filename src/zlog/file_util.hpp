// Small POSIX helpers shared by the logger and the rotating file: an owning
// file descriptor and error texts in the "operation path: reason" form.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace orvik::zlog {

// Owns one file descriptor and closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  // Closes now so that the caller sees a failing close; the fd is gone either way.
  Error close();

 private:
  int fd_ = -1;
};

// "op path: reason" from errno `err`.
Error sysError(std::string_view op, std::string_view path, int err);
// "op from to: reason" from errno `err`, for two-path operations like rename.
Error sysError2(std::string_view op, std::string_view from, std::string_view to, int err);

// Creates `path` and every missing parent with `mode` (before the umask).
// An existing directory is success; the error names the component that failed.
Error makeDirs(const std::string& path, mode_t mode);

// How long a write that has put out part of its data waits for room on a
// non-blocking descriptor before it gives up.
inline constexpr std::chrono::milliseconds kStallLimit{1000};

// What a write of a whole buffer achieved: the bytes that went out, and why
// the rest did not.
struct WriteOutcome {
  std::size_t written = 0;
  Error error{};
};

// Writes all of `data` to `fd`, going on after partial writes and EINTR. On a
// non-blocking descriptor without room it fails at once while none of `data`
// is out; once part is out it waits for room, so that a line is not cut in
// two, and fails when no byte goes out for `stallLimit`.
WriteOutcome writeAll(int fd, std::string_view data, std::chrono::milliseconds stallLimit = kStallLimit);

// The directory part of a path ("." when it has none).
std::string dirName(const std::string& path);
// The last element of a path.
std::string baseName(const std::string& path);
// `dir` and `name` joined with one "/" and cleaned lexically.
std::string joinClean(const std::string& dir, const std::string& name);

}  // namespace orvik::zlog
