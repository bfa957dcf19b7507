// What the files holding the service's secrets (the access token, the session
// key) share: a descriptor closed however the reading is left, the checks
// that no one but the service's user can read or change the file, made on
// the open file so that it cannot be swapped between checking and reading,
// and a bounded read.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace orvik::settings {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Why the open file `fd` is unfit to hold a secret of the user `owner`.
struct SecretFileFault {
  enum class Kind {
    cannotStat,  // fstat failed: "cannot stat: <reason>"
    notRegular,  // "not a regular file"
    otherOwner,  // "owned by uid N, not by the service's user (uid M)"
    openMode,    // "mode 0644 lets others than its owner read or change it"
  };
  Kind kind;
  std::string text;
};

// nullopt when `fd` is a regular file of `owner` without any group or other
// permission bit.
std::optional<SecretFileFault> checkSecretFile(int fd, uid_t owner);

// Reads from `fd` until `size` bytes or the end of the file; the bytes read,
// or "cannot read: <reason>".
Result<std::size_t> readAtMost(int fd, void* data, std::size_t size);

}  // namespace orvik::settings
