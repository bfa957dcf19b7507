#include "settings/token_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace orvik::settings {
namespace {

// Closes the descriptor however the reading is left.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Error refused(const std::string& path, std::string_view why) {
  return Error("access token file " + path + ": " + std::string(why));
}

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool isB64TokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '+' || c == '/';
}

// b64token = 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"="
bool isB64Token(std::string_view token) {
  std::size_t end = token.size();
  while (end > 0 && token[end - 1] == '=') --end;
  if (end == 0) return false;
  for (std::size_t i = 0; i < end; ++i) {
    if (!isB64TokenChar(token[i])) return false;
  }
  return true;
}

}  // namespace

Result<mcp::AccessToken> readTokenFile(const std::string& path, uid_t owner) {
  // Non-blocking, so that a FIFO put in the file's place cannot hold start-up.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) return refused(path, std::string("cannot open: ") + std::strerror(errno));
  // The checks are made on the open file, so that it cannot be swapped
  // between checking and reading.
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return refused(path, std::string("cannot stat: ") + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return refused(path, "not a regular file");
  if (st.st_uid != owner) {
    return refused(path, "owned by uid " + std::to_string(st.st_uid) + ", not by the service's user (uid " +
                             std::to_string(owner) + ")");
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return refused(path, "mode " + octalMode(st.st_mode) +
                             " lets others than its owner read or change it; make it 0600 or 0400 (chmod 600 " + path +
                             ")");
  }

  std::string content(kTokenFileLimit + 1, '\0');
  std::size_t length = 0;
  while (length < content.size()) {
    const ssize_t n = ::read(file.get(), content.data() + length, content.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refused(path, std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (length > kTokenFileLimit) {
    return refused(path, "larger than " + std::to_string(kTokenFileLimit) + " bytes");
  }
  content.resize(length);
  if (content.ends_with('\n')) content.pop_back();
  if (content.empty()) return refused(path, "empty");
  if (!isB64Token(content)) {
    return refused(path,
                   "does not hold one token of letters, digits and -._~+/ (then = padding) that a client can send "
                   "as \"Authorization: Bearer <token>\"; a line end other than one final newline counts too");
  }
  return mcp::AccessToken(std::move(content));
}

}  // namespace orvik::settings
