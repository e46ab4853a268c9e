#ifndef BSPADAPTEE_BENCH_ALLOC_COUNTER_H
#define BSPADAPTEE_BENCH_ALLOC_COUNTER_H

#include <atomic>
#include <cstdint>

// Heap allocations counted per thread. Linked into a benchmark binary (an
// object library), its malloc family replaces the C library's there, so the
// library under test allocates through it too.
namespace bspbench {

// False in a sanitizer build, whose own allocator stays: nothing is counted.
bool AllocsCounted();
// From now on the calling thread's allocations are added to *sink (nullptr:
// not counted).
void CountAllocsInto(std::atomic<uint64_t>* sink);

}  // namespace bspbench

#endif  // BSPADAPTEE_BENCH_ALLOC_COUNTER_H
