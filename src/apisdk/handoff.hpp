// Hand-offs between our threads and gRPC's that ThreadSanitizer cannot see.
//
// gRPC, abseil and protobuf come uninstrumented: gRPC's threads synchronise
// through code that ThreadSanitizer never sees (abseil's futex-based mutexes,
// atomics inside the libraries). An object that one of our threads fills and
// gRPC's thread then reads in our callback, or the reverse, looks to it like
// a race between the two threads although gRPC orders the two. At each such
// hand-off the giving thread calls release(object) after its last write and
// the receiving thread calls acquire(object) before its first read, with the
// same address: everything the giver did before release then happens before
// whatever the receiver does after acquire.
//
// The pair only makes visible an order that the library already guarantees;
// it must never stand in for synchronisation of our own. The acquire orders
// nothing when it runs before the release, so release comes before the object
// is handed over, never after. Without ThreadSanitizer both compile to
// nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ORVIK_APISDK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_APISDK_TSAN 1
#endif
#endif

#ifdef ORVIK_APISDK_TSAN
#include <sanitizer/tsan_interface.h>
// Exported by the runtime, not declared by its public header.
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace orvik::apisdk::handoff {

// On the giving thread, after its last write to what `object` stands for.
inline void release([[maybe_unused]] const void* object) {
#ifdef ORVIK_APISDK_TSAN
  __tsan_release(const_cast<void*>(object));
#endif
}

// On the receiving thread, before its first read of what `object` stands for.
inline void acquire([[maybe_unused]] const void* object) {
#ifdef ORVIK_APISDK_TSAN
  __tsan_acquire(const_cast<void*>(object));
#endif
}

// Keeps this thread's reads and writes out of ThreadSanitizer's sight while
// it lives; its synchronisation still counts. For work on our thread whose
// result belongs to gRPC: the library's inline code that starts a call (it
// copies our callback into its own records), and the construction of what
// gRPC's threads read and fill before any code of ours runs there, such as a
// call's ClientContext and reply. Nothing that another thread of ours reads
// may be written under it, and no code of ours may run under it beyond
// constructing or copying what gRPC is handed (gRPC runs a client callback on
// a thread of its own, never inside the call that starts it).
class Unobserved {
 public:
  Unobserved() {
#ifdef ORVIK_APISDK_TSAN
    __tsan_ignore_thread_begin();
#endif
  }
  ~Unobserved() {
#ifdef ORVIK_APISDK_TSAN
    __tsan_ignore_thread_end();
#endif
  }
  Unobserved(const Unobserved&) = delete;
  Unobserved& operator=(const Unobserved&) = delete;
};

}  // namespace orvik::apisdk::handoff
