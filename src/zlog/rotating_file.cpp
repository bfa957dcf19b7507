#include "zlog/rotating_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace orvik::zlog {
namespace {

constexpr std::int64_t kDefaultMaxBytes = 100 * kMegabyte;
constexpr mode_t kDirMode = 0755;
constexpr mode_t kNewFileMode = 0600;
constexpr int kMaxBackupNameTries = 1000;
constexpr std::string_view kGzSuffix = ".gz";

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
  if (n == length) {
    size_ += n;
    return {};
  }
  Error failure = n < 0 ? sysError("write", config_.path, errno) : Error("short write");
  dropPartialLine(n < 0 ? 0 : n);
  return failure;
}

void RotatingFile::dropPartialLine(std::int64_t written) {
  // The file is open for appending, so the line began `written` bytes before
  // its end. The file's own size is asked for rather than the count,
  // which would be wrong if something else had changed the file.
  struct stat st {};
  if (::fstat(file_.get(), &st) != 0) {
    // Nothing known about the file: the next write opens it afresh and counts
    // its size again.
    (void)file_.close();
    return;
  }
  std::int64_t lineStart = st.st_size - written;
  if (written > 0 && ::ftruncate(file_.get(), lineStart) == 0) {
    size_ = lineStart;
    return;
  }
  size_ = st.st_size;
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
    if (Error e = moveToBackup()) return e;
    // Create the new file with the old owner and group before it gets any
    // data, so records never sit in a file readable by others.
    UniqueFd made(::open(config_.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!made.valid()) return sysError("open", config_.path, errno);
    if (::fchown(made.get(), st.st_uid, st.st_gid) != 0) return sysError("chown", config_.path, errno);
  }
  UniqueFd fd(::open(config_.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) return wrap("can't open new logfile: ", sysError("open", config_.path, errno));
  file_ = std::move(fd);
  size_ = 0;
  return {};
}

Error RotatingFile::moveToBackup() {
  // A name already taken, plain or compressed, is never reused: two rotations
  // within one millisecond of the clock, or a clock stepped back, would
  // otherwise replace an earlier backup. The next free millisecond is taken.
  const auto when = clock_();
  std::string backup;
  int err = EEXIST;
  for (int step = 0; step < kMaxBackupNameTries; ++step) {
    backup = backupPath(layout_, when + std::chrono::milliseconds(step), config_.localTime);
    struct stat st {};
    if (::lstat((backup + std::string(kGzSuffix)).c_str(), &st) == 0) continue;
    if (::renameat2(AT_FDCWD, config_.path.c_str(), AT_FDCWD, backup.c_str(), RENAME_NOREPLACE) == 0) return {};
    err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL) break;
    // The file system cannot refuse to replace: look first, then rename.
    if (::lstat(backup.c_str(), &st) == 0) {
      err = EEXIST;
      continue;
    }
    if (::rename(config_.path.c_str(), backup.c_str()) == 0) return {};
    err = errno;
    break;
  }
  return wrap("can't rename log file: ", sysError2("rename", config_.path, backup, err));
}

void RotatingFile::cleanupPass() {
  runCleanupPass(layout_, {config_.maxBackups, config_.maxAgeDays, config_.compress}, clock_());
}

}  // namespace orvik::zlog
