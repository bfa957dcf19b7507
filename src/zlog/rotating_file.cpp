#include "zlog/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace orvik::zlog {
namespace {

constexpr std::int64_t kDefaultMaxBytes = 100 * kMegabyte;
constexpr mode_t kDirMode = 0755;
constexpr mode_t kNewFileMode = 0600;

Error wrap(std::string_view context, const Error& cause) {
  return Error(std::string(context) + cause.message(), cause.code());
}

}  // namespace

RotatingFile::RotatingFile(RotatingFileConfig config, Clock clock)
    : config_(std::move(config)),
      maxBytes_(config_.maxBytes == 0 ? kDefaultMaxBytes : config_.maxBytes),
      layout_(backupLayout(config_.path)),
      clock_(std::move(clock)),
      worker_([this] { cleanupPass(); }) {}

RotatingFile::~RotatingFile() = default;

Error RotatingFile::write(std::string_view line) {
  std::lock_guard lock(mutex_);
  auto length = static_cast<std::int64_t>(line.size());
  if (length > maxBytes_) {
    return Error("write length " + std::to_string(length) + " exceeds maximum file size " + std::to_string(maxBytes_));
  }
  if (!file_.valid()) {
    if (Error e = openExistingOrNew(line.size())) return e;
  }
  if (size_ + length > maxBytes_) {
    if (Error e = rotate()) return e;
  }
  ssize_t n;
  do {
    n = ::write(file_.get(), line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return sysError("write", config_.path, errno);
  size_ += n;
  if (n != length) return Error("short write");
  return {};
}

void RotatingFile::waitForCleanup() { worker_.waitIdle(); }

Error RotatingFile::openExistingOrNew(std::size_t lineLength) {
  // Backups left by earlier runs get cleaned up from the first write on.
  worker_.signal();
  struct stat st {};
  if (::stat(config_.path.c_str(), &st) != 0) {
    if (errno == ENOENT) return openNew();
    return Error("error getting log file info: " + sysError("stat", config_.path, errno).message());
  }
  // ">=" rather than the ">" of later writes: an existing file is never
  // reopened just to be filled exactly to the limit.
  if (st.st_size + static_cast<std::int64_t>(lineLength) >= maxBytes_) return rotate();
  UniqueFd fd(::open(config_.path.c_str(), O_APPEND | O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return openNew();  // moves the unopenable file aside
  file_ = std::move(fd);
  size_ = st.st_size;
  return {};
}

Error RotatingFile::rotate() {
  if (Error e = file_.close()) return e;
  if (Error e = openNew()) return e;
  worker_.signal();
  return {};
}

Error RotatingFile::openNew() {
  if (Error e = makeDirs(dirName(config_.path), kDirMode)) return wrap("can't make directories for new logfile: ", e);
  mode_t mode = kNewFileMode;
  struct stat st {};
  if (::stat(config_.path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    std::string backup = backupPath(layout_, clock_(), config_.localTime);
    if (::rename(config_.path.c_str(), backup.c_str()) != 0) {
      return wrap("can't rename log file: ", sysError2("rename", config_.path, backup, errno));
    }
    // Create the new file with the old owner and group before it gets any
    // data, so records never sit in a file readable by others.
    UniqueFd made(::open(config_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!made.valid()) return sysError("open", config_.path, errno);
    if (::fchown(made.get(), st.st_uid, st.st_gid) != 0) return sysError("chown", config_.path, errno);
  }
  UniqueFd fd(::open(config_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return wrap("can't open new logfile: ", sysError("open", config_.path, errno));
  file_ = std::move(fd);
  size_ = 0;
  return {};
}

void RotatingFile::cleanupPass() {
  runCleanupPass(layout_, {config_.maxBackups, config_.maxAgeDays, config_.compress}, clock_());
}

}  // namespace orvik::zlog
