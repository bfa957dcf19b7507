#include "zlog/gzip.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <vector>

#include "zlog/file_util.hpp"

namespace orvik::zlog {
namespace {

// Owns a deflate stream that writes gzip framing.
class Deflater {
 public:
  Deflater() {
    // 15 + 16 window bits select the gzip wrapper; zlib writes no file name.
    ok_ = deflateInit2(&zs_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~Deflater() {
    if (ok_) deflateEnd(&zs_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  bool ok() const { return ok_; }

  // Feeds `len` bytes (with Z_FINISH, the end of input) and writes what comes out.
  Error feed(const unsigned char* data, std::size_t len, int flush, int outFd) {
    zs_.next_in = const_cast<unsigned char*>(data);
    zs_.avail_in = static_cast<uInt>(len);
    unsigned char out[64 * 1024];
    while (true) {
      zs_.next_out = out;
      zs_.avail_out = sizeof out;
      int rc = deflate(&zs_, flush);
      if (rc == Z_STREAM_ERROR) return Error("deflate failed");
      std::size_t produced = sizeof out - zs_.avail_out;
      if (produced > 0) {
        if (Error e = writeAll(outFd, {reinterpret_cast<char*>(out), produced}).error) return e;
      }
      if (flush == Z_FINISH) {
        if (rc == Z_STREAM_END) return {};
        continue;
      }
      if (zs_.avail_out != 0) return {};  // all input consumed
    }
  }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

Error compressStream(int inFd, int outFd) {
  Deflater deflater;
  if (!deflater.ok()) return Error("cannot start gzip stream");
  std::vector<unsigned char> buf(64 * 1024);
  while (true) {
    ssize_t n = ::read(inFd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysError("read", "", errno);
    if (n == 0) break;
    if (Error e = deflater.feed(buf.data(), static_cast<std::size_t>(n), Z_NO_FLUSH, outFd)) return e;
  }
  return deflater.feed(nullptr, 0, Z_FINISH, outFd);
}

// Gives the target the source's owner, group and permission bits. The mode
// comes last: a change of owner clears the set-id bits, and the umask has
// already narrowed the bits the file was created with.
Error carryOverOwnership(int fd, const struct stat& source, const std::string& target) {
  if (::fchown(fd, source.st_uid, source.st_gid) != 0) return sysError("chown", target, errno);
  if (::fchmod(fd, source.st_mode & 07777) != 0) return sysError("chmod", target, errno);
  return {};
}

// Makes the directory entries below `dir` durable, so that the target's name
// is on disk before the source's is removed. File systems that cannot sync a
// directory say EINVAL; for them there is nothing more to do.
Error syncDirectory(const std::string& dir) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return sysError("open", dir, errno);
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return sysError("fsync", dir, errno);
  return {};
}

// Writes the whole compressed target: ownership first, then the data, then
// the data and the name made durable. Any failure leaves the target partial.
Error writeTarget(int in, UniqueFd& out, const struct stat& source, const std::string& target) {
  if (Error e = carryOverOwnership(out.get(), source, target)) return e;
  if (Error e = compressStream(in, out.get())) return e;
  if (::fsync(out.get()) != 0) return sysError("fsync", target, errno);
  if (Error e = out.close()) return sysError("close", target, e.code());
  return syncDirectory(dirName(target));
}

}  // namespace

Error gzipFile(const std::string& source, const std::string& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return sysError("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return sysError("stat", source, errno);

  // Created for the owner only: no reader ever sees compressed log data under
  // a wider ownership than the source's, even before the ownership is carried
  // over. A backup whose ownership cannot be carried over stays uncompressed.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.valid()) return sysError("open", target, errno);
  Error failure = writeTarget(in.get(), out, st, target);
  if (!failure) {
    (void)in.close();
    // The source goes only once the target is complete, closed and durable.
    if (::unlink(source.c_str()) != 0) failure = sysError("remove", source, errno);
  }
  if (failure) {
    (void)out.close();
    ::unlink(target.c_str());
  }
  return failure;
}

}  // namespace orvik::zlog
