#include "platform/bsp_clock.h"

#include <atomic>

namespace bsp::platform {
namespace {

std::atomic<ClockSource> g_clockForTest{nullptr};

}  // namespace

timespec MonotonicNow() {
    const ClockSource source = g_clockForTest.load(std::memory_order_acquire);
    if (source != nullptr) {
        return source();
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

void SetMonotonicClockForTest(ClockSource source) {
    g_clockForTest.store(source, std::memory_order_release);
}

}  // namespace bsp::platform
