/*
 * Replaces the malloc family with wrappers that add one to a counter chosen by the calling thread,
 * then forward to glibc's own allocator. A thread that never called CountAllocsInto allocates
 * uncounted. In sanitizer builds the wrappers are left out, and AllocsCounted lets a caller tell
 * "none" from "not counted".
 */
#include "bench/alloc_counter.h"

#include <cerrno>
#include <cstddef>

// A sanitizer brings its own allocator, which these would replace (and it
// allocates before thread-local storage is set up): there nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BENCH_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define BENCH_OWN_ALLOCATOR 0
#endif
#endif
#ifndef BENCH_OWN_ALLOCATOR
#define BENCH_OWN_ALLOCATOR 1
#endif

namespace {
thread_local std::atomic<uint64_t>* t_allocSink = nullptr;

// Must not allocate itself, or it would re-enter malloc without end.
[[maybe_unused]] inline void CountAlloc() {
    if (t_allocSink != nullptr) {
        t_allocSink->fetch_add(1, std::memory_order_relaxed);
    }
}
}  // namespace

namespace bspbench {

bool AllocsCounted() {
    return BENCH_OWN_ALLOCATOR != 0;
}

// The sink must outlive its use here: set nullptr before it goes away.
void CountAllocsInto(std::atomic<uint64_t>* sink) {
    t_allocSink = sink;
}

}  // namespace bspbench

#if BENCH_OWN_ALLOCATOR
extern "C" {
// Calling these avoids recursion, and free needs no wrapper because the memory is still glibc's.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size) {
    CountAlloc();
    return __libc_malloc(size);
}
void* calloc(size_t n, size_t size) {
    CountAlloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t size) {
    CountAlloc();
    return __libc_realloc(p, size);
}
void* memalign(size_t align, size_t size) {
    CountAlloc();
    return __libc_memalign(align, size);
}
void* aligned_alloc(size_t align, size_t size) {
    CountAlloc();
    return __libc_memalign(align, size);
}
// Reports failure by return value, leaving *out unchanged; the failed call is counted too.
int posix_memalign(void** out, size_t align, size_t size) {
    CountAlloc();
    void* p = __libc_memalign(align, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}
}
#endif  // BENCH_OWN_ALLOCATOR
