#ifndef BSPADAPTEE_COMMON_SYNC_WAIT_H
#define BSPADAPTEE_COMMON_SYNC_WAIT_H

#include <time.h>

#include <condition_variable>

#include "common/bsp_mutex.h"

namespace bsp {

// A deadline on the real-time clock, as the synchronous waits of the chips
// take it: the current second plus N seconds, nanoseconds 0 (so a 20-second
// wait lasts 19 to 20 seconds).
class Deadline {
public:
    static constexpr int kSyncSeconds = 20;

    // The deadline of a synchronous exchange: now's second + 20 s.
    static Deadline SyncFromNow() { return SecondsFromNow(kSyncSeconds); }
    static Deadline SecondsFromNow(int seconds);
    // An exact moment (tests, or waits the chips time in milliseconds).
    static Deadline MillisecondsFromNow(long ms);

    const timespec& When() const { return m_when; }
    bool Expired() const;
    // Milliseconds left, 0 once expired; for poll() and select().
    long RemainingMs() const;

private:
    explicit Deadline(timespec when) : m_when(when) {}
    timespec m_when{};
};

// One waiter's ready flag with its lock and condition variable: the peer
// side calls Signal() (or Abort() when the answer can no longer come), the
// waiting side Arm()s before it sends and Wait()s until a deadline.
class ReadyWait {
public:
    enum class Result { kReady, kTimeout, kAborted };

    // Clears the ready and aborted flags; call before the request goes out.
    void Arm();
    void Signal();
    void Abort();
    // Waits until signalled, aborted or the deadline has passed.
    Result Wait(const Deadline& deadline);
    bool IsReady();

    // The lock that also guards the waiter's answer data.
    Mutex& Lock() RETURN_CAPABILITY(m_lock) { return m_lock; }

private:
    Mutex m_lock;
    std::condition_variable m_cond;
    bool m_ready GUARDED_BY(m_lock) = false;
    bool m_aborted GUARDED_BY(m_lock) = false;
};

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_SYNC_WAIT_H
