#ifndef BSPADAPTEE_PLATFORM_BSP_CLOCK_H
#define BSPADAPTEE_PLATFORM_BSP_CLOCK_H

#include <time.h>

#include <cstddef>
#include <cstdint>

// The clocks every deadline and time stamp of the library reads, behind one
// seam, so that tests drive time forward instead of sleeping.
//
// On the real clock nothing here costs more than clock_gettime, and a timed
// wait blocks in one piece until its deadline. Under simulated time (tests
// only) both clocks stand still and move only when the test advances them;
// timed waits then block in short real slices and look at the clock between
// them, so that advancing it ends every wait whose deadline it passes.
namespace bsp::platform {

timespec MonotonicNow();
timespec RealtimeNow();

// The real time a timed wait may block before it looks at the clock again:
// `remainingNs` on the real clock, a slice of a millisecond at most while
// time is simulated. 0 once the deadline has passed.
int64_t WaitSliceNs(int64_t remainingNs);

// Marks one timed wait in progress for its lifetime, with its deadline (an
// absolute time on `clock`, CLOCK_MONOTONIC or CLOCK_REALTIME), so that a
// test can see the wait and advance time to its end. Free on the real clock.
class TimedWaitMark {
public:
    TimedWaitMark(clockid_t clock, const timespec& when);
    ~TimedWaitMark();
    TimedWaitMark(const TimedWaitMark&) = delete;
    TimedWaitMark& operator=(const TimedWaitMark&) = delete;

private:
    bool m_marked = false;
    int64_t m_endsAt = 0;  // simulated time elapsed when the deadline passes
};

// The test side of the seam. Tests reach it through tests/support/
// simulated_clock.h, which starts and stops it around a test.
namespace simtime {

// From now on both clocks stand still at the given moments (nanoseconds
// since their epochs) and move only by Advance and Set. A wait already in
// progress on the real clock keeps its real deadline.
void Start(int64_t monotonicNs, int64_t realtimeNs);
// Back to the real clocks.
void Stop();
bool Active();

// Moves both clocks on by `ns` (the time elapsed since Start grows by it).
void Advance(int64_t ns);
// The time elapsed since Start: read, or set (also backwards).
int64_t Elapsed();
void SetElapsed(int64_t ns);
// Each reading of a clock moves time on by `ns` afterwards (0: none).
void SetStepPerRead(int64_t ns);

// Blocks until at least `count` timed waits are in progress; false when
// that has not happened within `realBoundMs` of real time.
bool AwaitWaits(size_t count, int64_t realBoundMs);
// Moves time on to the end of the earliest wait in progress that has not
// ended yet, once there is one; false when none has come within
// `realBoundMs` of real time.
bool AdvanceToNextWaitEnd(int64_t realBoundMs);

}  // namespace simtime

}  // namespace bsp::platform

#endif  // BSPADAPTEE_PLATFORM_BSP_CLOCK_H
