#ifndef BSPADAPTEE_PLATFORM_BSP_CLOCK_H
#define BSPADAPTEE_PLATFORM_BSP_CLOCK_H

#include <ctime>

namespace bsp::platform {

// The monotonic clock, behind a seam so that tests can fix the time exactly
// instead of sleeping.
timespec MonotonicNow();

using ClockSource = timespec (*)();

// Replaces the clock for the whole process; nullptr restores the real one.
void SetMonotonicClockForTest(ClockSource source);

}  // namespace bsp::platform

#endif  // BSPADAPTEE_PLATFORM_BSP_CLOCK_H
