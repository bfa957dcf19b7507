// Small POSIX helpers shared by the logger and the rotating file: an owning
// file descriptor and error texts in the "operation path: reason" form.
#pragma once

#include <sys/types.h>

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

// Writes all of `data` to `fd` with one write call; a short write is an error.
Error writeOnce(int fd, std::string_view data);

// The directory part of a path ("." when it has none).
std::string dirName(const std::string& path);
// The last element of a path.
std::string baseName(const std::string& path);
// `dir` and `name` joined with one "/" and cleaned lexically.
std::string joinClean(const std::string& dir, const std::string& name);

}  // namespace orvik::zlog
