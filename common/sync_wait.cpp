#include "common/sync_wait.h"

#include <chrono>
#include <cstdint>

namespace bsp {
namespace {

constexpr long kNsPerMs = 1000000L;
constexpr long kNsPerSec = 1000000000L;

timespec RealtimeNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// Signed nanoseconds from a to b, saturated far beyond any wait we take.
int64_t NsBetween(const timespec& a, const timespec& b) {
    const int64_t sec = static_cast<int64_t>(b.tv_sec) - static_cast<int64_t>(a.tv_sec);
    constexpr int64_t kLimit = INT64_MAX / kNsPerSec - 1;
    if (sec > kLimit) return INT64_MAX;
    if (sec < -kLimit) return INT64_MIN;
    return sec * kNsPerSec + (static_cast<int64_t>(b.tv_nsec) - a.tv_nsec);
}

}  // namespace

Deadline Deadline::SecondsFromNow(int seconds) {
    timespec when = RealtimeNow();
    when.tv_sec += seconds;
    when.tv_nsec = 0;
    return Deadline(when);
}

Deadline Deadline::MillisecondsFromNow(long ms) {
    timespec when = RealtimeNow();
    when.tv_sec += ms / 1000;
    when.tv_nsec += (ms % 1000) * kNsPerMs;
    if (when.tv_nsec >= kNsPerSec) {
        when.tv_sec += 1;
        when.tv_nsec -= kNsPerSec;
    } else if (when.tv_nsec < 0) {
        when.tv_sec -= 1;
        when.tv_nsec += kNsPerSec;
    }
    return Deadline(when);
}

bool Deadline::Expired() const {
    return NsBetween(RealtimeNow(), m_when) <= 0;
}

long Deadline::RemainingMs() const {
    const int64_t ns = NsBetween(RealtimeNow(), m_when);
    if (ns <= 0) return 0;
    // Rounded up, so that a poll() ending on it finds the deadline passed.
    const int64_t ms = ns / kNsPerMs + (ns % kNsPerMs != 0 ? 1 : 0);
    constexpr int64_t kMax = INT32_MAX;
    return static_cast<long>(ms < kMax ? ms : kMax);
}

void ReadyWait::Arm() {
    MutexGuard guard(m_lock);
    m_ready = false;
    m_aborted = false;
}

void ReadyWait::Signal() {
    {
        MutexGuard guard(m_lock);
        m_ready = true;
    }
    m_cond.notify_all();
}

void ReadyWait::Abort() {
    {
        MutexGuard guard(m_lock);
        m_aborted = true;
    }
    m_cond.notify_all();
}

ReadyWait::Result ReadyWait::Wait(const Deadline& deadline) {
    // A system_clock time point makes libstdc++ wait with
    // pthread_cond_timedwait on CLOCK_REALTIME, the clock of the deadline.
    using std::chrono::system_clock;
    const timespec& when = deadline.When();
    const system_clock::time_point until =
        system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
            std::chrono::seconds(when.tv_sec) + std::chrono::nanoseconds(when.tv_nsec)));
    MutexGuard guard(m_lock);
    while (!m_ready && !m_aborted) {
        if (m_cond.wait_until(guard.Native(), until) == std::cv_status::timeout) {
            break;
        }
    }
    // An answer that came in before the abort is still an answer.
    if (m_ready) return Result::kReady;
    if (m_aborted) return Result::kAborted;
    return Result::kTimeout;
}

bool ReadyWait::IsReady() {
    MutexGuard guard(m_lock);
    return m_ready;
}

}  // namespace bsp
