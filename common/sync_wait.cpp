#include "common/sync_wait.h"

#include <cerrno>
#include <cstdint>

namespace bsp {
namespace {

using platform::TimedWaitMark;
using platform::WaitSliceNs;

constexpr long kNsPerMs = 1000000L;
constexpr long kNsPerSec = 1000000000L;

timespec ClockNow(clockid_t clock) {
    return clock == CLOCK_REALTIME ? platform::RealtimeNow() : platform::MonotonicNow();
}

// Signed nanoseconds from a to b, saturated far beyond any wait we take.
int64_t NsBetween(const timespec& a, const timespec& b) {
    const int64_t sec = static_cast<int64_t>(b.tv_sec) - static_cast<int64_t>(a.tv_sec);
    constexpr int64_t kLimit = INT64_MAX / kNsPerSec - 1;
    if (sec > kLimit) return INT64_MAX;
    if (sec < -kLimit) return INT64_MIN;
    return sec * kNsPerSec + (static_cast<int64_t>(b.tv_nsec) - a.tv_nsec);
}

timespec AddNs(timespec t, int64_t ns) {
    t.tv_sec += static_cast<time_t>(ns / kNsPerSec);
    t.tv_nsec += static_cast<long>(ns % kNsPerSec);
    if (t.tv_nsec >= kNsPerSec) {
        t.tv_sec += 1;
        t.tv_nsec -= kNsPerSec;
    } else if (t.tv_nsec < 0) {
        t.tv_sec -= 1;
        t.tv_nsec += kNsPerSec;
    }
    return t;
}

// A real moment `ns` from now on `clock`, for the wait of one slice.
timespec RealIn(clockid_t clock, int64_t ns) {
    timespec now{};
    clock_gettime(clock, &now);
    return AddNs(now, ns);
}

template <typename Clock>
typename Clock::time_point TimePoint(const timespec& when) {
    return typename Clock::time_point(std::chrono::duration_cast<typename Clock::duration>(
        std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec)));
}

int RoundUpMs(int64_t ns) {
    const int64_t ms = ns / kNsPerMs + (ns % kNsPerMs != 0 ? 1 : 0);
    constexpr int64_t kMax = INT32_MAX;
    return static_cast<int>(ms < kMax ? ms : kMax);
}

}  // namespace

Deadline Deadline::SecondsFromNow(int seconds) {
    timespec when = platform::RealtimeNow();
    when.tv_sec += seconds;
    when.tv_nsec = 0;
    return Deadline(CLOCK_REALTIME, when);
}

Deadline Deadline::MillisecondsFromNow(long ms) {
    return Deadline(CLOCK_REALTIME,
                    AddNs(platform::RealtimeNow(), static_cast<int64_t>(ms) * kNsPerMs));
}

Deadline Deadline::After(std::chrono::nanoseconds span) {
    return Deadline(CLOCK_MONOTONIC, AddNs(platform::MonotonicNow(), span.count()));
}

bool Deadline::Expired() const {
    return RemainingNs() <= 0;
}

int64_t Deadline::RemainingNs() const {
    return NsBetween(ClockNow(m_clock), m_when);
}

long Deadline::RemainingMs() const {
    const int64_t ns = RemainingNs();
    // Rounded up, so that a poll() ending on it finds the deadline passed.
    return ns <= 0 ? 0 : RoundUpMs(ns);
}

int PollUntil(pollfd* fds, nfds_t count, const Deadline& deadline) {
    const TimedWaitMark mark(deadline.Clock(), deadline.When());
    for (;;) {
        const int64_t slice = WaitSliceNs(deadline.RemainingNs());
        const int ready = poll(fds, count, RoundUpMs(slice));
        // On the real clock one poll() is the whole wait.
        if (ready != 0 || slice == 0 || !platform::simtime::Active() || deadline.Expired()) {
            return ready;
        }
    }
}

std::cv_status WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                         const Deadline& deadline) {
    const TimedWaitMark mark(deadline.Clock(), deadline.When());
    if (!platform::simtime::Active()) {
        // A system_clock time point makes libstdc++ wait on CLOCK_REALTIME,
        // a steady_clock one on CLOCK_MONOTONIC: the clock of the deadline.
        return deadline.Clock() == CLOCK_REALTIME
                   ? cond.wait_until(lock, TimePoint<std::chrono::system_clock>(deadline.When()))
                   : cond.wait_until(lock, TimePoint<std::chrono::steady_clock>(deadline.When()));
    }
    // One slice, then back to the caller, who looks at its condition again:
    // a notification that comes while this thread takes the lock back
    // between two slices would otherwise be lost.
    const int64_t slice = WaitSliceNs(deadline.RemainingNs());
    if (slice > 0) {
        cond.wait_for(lock, std::chrono::nanoseconds(slice));
    }
    return deadline.Expired() ? std::cv_status::timeout : std::cv_status::no_timeout;
}

int SemWaitUntil(sem_t* sem, const Deadline& deadline) {
    const TimedWaitMark mark(deadline.Clock(), deadline.When());
    for (;;) {
        const int64_t slice = WaitSliceNs(deadline.RemainingNs());
        // sem_timedwait reads the real-time clock: any other deadline, or
        // simulated time, is waited for in slices.
        const bool sliced = platform::simtime::Active() || deadline.Clock() != CLOCK_REALTIME;
        const timespec until = sliced ? RealIn(CLOCK_REALTIME, slice) : deadline.When();
        if (sem_timedwait(sem, &until) == 0) {
            return 0;
        }
        const int err = errno;
        if (err != ETIMEDOUT || !sliced || deadline.Expired()) {
            return err;
        }
    }
}

void SleepUntil(const Deadline& deadline) {
    const TimedWaitMark mark(deadline.Clock(), deadline.When());
    for (;;) {
        const int64_t slice = WaitSliceNs(deadline.RemainingNs());
        if (slice == 0) {
            return;
        }
        if (platform::simtime::Active()) {
            const timespec span = AddNs(timespec{0, 0}, slice);
            nanosleep(&span, nullptr);
        } else {
            // An absolute sleep on the deadline's own clock; a signal only
            // sends us round again.
            clock_nanosleep(deadline.Clock(), TIMER_ABSTIME, &deadline.When(), nullptr);
        }
    }
}

}  // namespace bsp
