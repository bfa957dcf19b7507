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

}  // namespace

Error gzipFile(const std::string& source, const std::string& target) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return sysError("open", source, errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return sysError("stat", source, errno);
  mode_t mode = st.st_mode & 07777;

  // The target is made with the source's owner before any data goes in, so
  // that no reader ever sees compressed log data under a wider ownership.
  {
    UniqueFd made(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!made.valid()) return sysError("open", target, errno);
    if (::fchown(made.get(), st.st_uid, st.st_gid) != 0) return sysError("chown", target, errno);
  }
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!out.valid()) return sysError("open", target, errno);

  Error failure = compressStream(in.get(), out.get());
  if (!failure) failure = out.close();
  if (!failure) (void)in.close();
  if (!failure && ::unlink(source.c_str()) != 0) failure = sysError("remove", source, errno);
  if (failure) ::unlink(target.c_str());
  return failure;
}

}  // namespace orvik::zlog
