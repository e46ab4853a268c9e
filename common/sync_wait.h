#ifndef BSPADAPTEE_COMMON_SYNC_WAIT_H
#define BSPADAPTEE_COMMON_SYNC_WAIT_H

#include <poll.h>
#include <semaphore.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/bsp_clock.h"

// Deadlines and the timed waits built on them. Every one reads the
// platform's clock seam (platform/bsp_clock.h), so a test that simulates
// time ends them by advancing the clock instead of sleeping.
namespace bsp {

class Deadline {
public:
    static constexpr int kSyncSeconds = 20;

    // A deadline passed long ago.
    Deadline() = default;

    // The deadline of a synchronous exchange of the chips, on the real-time
    // clock: the current second plus 20 s, nanoseconds 0 (so a 20-second
    // wait lasts 19 to 20 seconds).
    static Deadline SyncFromNow() { return SecondsFromNow(kSyncSeconds); }
    static Deadline SecondsFromNow(int seconds);
    // An exact moment on the real-time clock (waits the chips time in
    // milliseconds).
    static Deadline MillisecondsFromNow(long ms);
    // A span from now on the monotonic clock (pauses, and time limits of our
    // own that a change of the wall clock must not stretch).
    static Deadline After(std::chrono::nanoseconds span);

    const timespec& When() const { return m_when; }
    clockid_t Clock() const { return m_clock; }
    bool Expired() const;
    // Milliseconds left, 0 once expired, rounded up.
    long RemainingMs() const;
    int64_t RemainingNs() const;

private:
    Deadline(clockid_t clock, timespec when) : m_clock(clock), m_when(when) {}
    clockid_t m_clock = CLOCK_MONOTONIC;
    timespec m_when{};
};

// poll() until the deadline: poll's result, 0 once the deadline has passed.
int PollUntil(pollfd* fds, nfds_t count, const Deadline& deadline);

// std::condition_variable::wait_until on the deadline's clock: timeout once
// the deadline has passed, else no_timeout (woken, perhaps spuriously).
std::cv_status WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
                         const Deadline& deadline);

// Waits until `ready()` holds or the deadline has passed; ready()'s value.
template <typename Pred>
bool WaitUntil(std::condition_variable& cond, std::unique_lock<std::mutex>& lock,
               const Deadline& deadline, Pred ready) {
    while (!ready()) {
        if (WaitUntil(cond, lock, deadline) == std::cv_status::timeout) {
            return ready();
        }
    }
    return true;
}

// sem_timedwait until the deadline: 0, or errno (ETIMEDOUT once the
// deadline has passed, EINTR when a signal came).
int SemWaitUntil(sem_t* sem, const Deadline& deadline);

// One waiting budget for the waits of an operation on a peer: each wait
// gets at most what is left of it, and only the time spent in those waits
// uses it up, not the pauses between them. Once it is spent, every further
// wait gets a deadline already passed and ends at once as a timeout.
class WaitBudget {
public:
    explicit WaitBudget(std::chrono::nanoseconds total = {}) : m_left(total) {}

    void Reset(std::chrono::nanoseconds total) { m_left = total; }
    std::chrono::nanoseconds Left() const { return m_left; }

    // One wait on the budget, for its scope: a monotonic deadline of what
    // is left (and of `cap` at most) from now; the time the scope took is
    // taken off at its end.
    class Spend {
    public:
        explicit Spend(WaitBudget& budget,
                       std::chrono::nanoseconds cap = std::chrono::nanoseconds::max())
            : m_budget(budget),
              m_started(Deadline::After(std::chrono::nanoseconds(0))),
              m_deadline(Deadline::After(std::min(cap, budget.m_left))) {}
        ~Spend() {
            const std::chrono::nanoseconds took(-m_started.RemainingNs());
            m_budget.m_left = std::max(std::chrono::nanoseconds(0), m_budget.m_left - took);
        }
        Spend(const Spend&) = delete;
        Spend& operator=(const Spend&) = delete;

        const Deadline& When() const { return m_deadline; }

    private:
        WaitBudget& m_budget;
        const Deadline m_started;
        const Deadline m_deadline;
    };

private:
    std::chrono::nanoseconds m_left;
};

// Sleeps until the deadline, through signals.
void SleepUntil(const Deadline& deadline);
inline void Pause(std::chrono::nanoseconds span) {
    SleepUntil(Deadline::After(span));
}

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_SYNC_WAIT_H
