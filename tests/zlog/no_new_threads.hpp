// New threads that cannot start, for the tests of what does without them.
// Only for builds without sanitizers: it caps the process's address space,
// which AddressSanitizer's shadow memory cannot live under.
#pragma once

#include <pthread.h>
#include <sys/resource.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace orvik::zlog::testing {

// Bytes of address space the process has mapped.
inline std::size_t mappedBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string key; status >> key;) {
    std::size_t kilobytes = 0;
    if (key == "VmSize:" && status >> kilobytes) return kilobytes * 1024;
  }
  return 0;
}

// New threads cannot start for one scope: their default stack is larger than
// the address space left to the process, and too large for any stack that an
// ended thread left in the C library's cache.
class ScopedNoNewThreads {
 public:
  ScopedNoNewThreads() {
    ::pthread_getattr_default_np(&oldAttr_);
    pthread_attr_t huge;
    ::pthread_attr_init(&huge);
    ::pthread_attr_setstacksize(&huge, kStack);
    ::pthread_setattr_default_np(&huge);
    ::pthread_attr_destroy(&huge);
    ::getrlimit(RLIMIT_AS, &oldLimit_);
    rlimit tight = oldLimit_;
    tight.rlim_cur = mappedBytes() + kStack / 4;
    ok_ = mappedBytes() > 0 && ::setrlimit(RLIMIT_AS, &tight) == 0;
  }
  ~ScopedNoNewThreads() {
    ::setrlimit(RLIMIT_AS, &oldLimit_);
    ::pthread_setattr_default_np(&oldAttr_);
    ::pthread_attr_destroy(&oldAttr_);
  }
  ScopedNoNewThreads(const ScopedNoNewThreads&) = delete;
  ScopedNoNewThreads& operator=(const ScopedNoNewThreads&) = delete;

  bool ok() const { return ok_; }

 private:
  static constexpr std::size_t kStack = std::size_t{1} << 30;
  pthread_attr_t oldAttr_{};
  rlimit oldLimit_{};
  bool ok_ = false;
};

}  // namespace orvik::zlog::testing
