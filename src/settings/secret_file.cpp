/*
 * Supplies the steps that a secret's reader runs in order: own the descriptor, judge the open
 * file, then read a bounded number of bytes. Nothing here takes a path or puts one in an error
 * text; that is left to the callers.
 */
#include "settings/secret_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orvik::settings {
namespace {

std::string octalMode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

}  // namespace

FileDescriptor::~FileDescriptor() {
  // A failed open leaves a negative number here, and there is then nothing to close.
  if (fd_ >= 0) ::close(fd_);
}

std::optional<SecretFileFault> checkSecretFile(int fd, uid_t owner) {
  using Kind = SecretFileFault::Kind;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return SecretFileFault{Kind::cannotStat, std::string("cannot stat: ") + std::strerror(errno)};
  if (!S_ISREG(st.st_mode)) return SecretFileFault{Kind::notRegular, "not a regular file"};
  if (st.st_uid != owner) {
    return SecretFileFault{Kind::otherOwner, "owned by uid " + std::to_string(st.st_uid) +
                                                 ", not by the service's user (uid " + std::to_string(owner) + ")"};
  }
  // One bit is enough: 0640 leaves 0040 after the mask and is refused, while 0600 and 0400 leave
  // nothing.
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    return SecretFileFault{Kind::openMode,
                           "mode " + octalMode(st.st_mode) + " lets others than its owner read or change it"};
  }
  return std::nullopt;
}

Result<std::size_t> readAtMost(int fd, void* data, std::size_t size) {
  auto* bytes = static_cast<char*>(data);
  std::size_t length = 0;
  // read may deliver less than asked, so only a zero marks the end. A full buffer does not tell
  // whether more follows.
  while (length < size) {
    const ssize_t n = ::read(fd, bytes + length, size - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::string("cannot read: ") + std::strerror(errno));
    if (n == 0) break;
    length += static_cast<std::size_t>(n);
  }
  return length;
}

}  // namespace orvik::settings
