#include "zlog/file_util.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Error writeOnce(int fd, std::string_view data) {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return sysError("write", "", errno);
  if (static_cast<std::size_t>(n) != data.size()) return Error("short write");
  return {};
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
