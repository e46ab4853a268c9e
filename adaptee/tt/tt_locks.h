#ifndef BSPADAPTEE_ADAPTEE_TT_TT_LOCKS_H
#define BSPADAPTEE_ADAPTEE_TT_TT_LOCKS_H

#include <pthread.h>
#include <time.h>

// Scoped holds of the adapter's pthread locks, so that every path unlocks.
namespace bspserv::ttlock {

class MutexGuard {
public:
    explicit MutexGuard(pthread_mutex_t& m) : m_mutex(m) { pthread_mutex_lock(&m_mutex); }
    ~MutexGuard() { pthread_mutex_unlock(&m_mutex); }
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;
    pthread_mutex_t& Native() { return m_mutex; }

private:
    pthread_mutex_t& m_mutex;
};

class ReadGuard {
public:
    explicit ReadGuard(pthread_rwlock_t& l) : m_lock(l) { pthread_rwlock_rdlock(&m_lock); }
    ~ReadGuard() { pthread_rwlock_unlock(&m_lock); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

private:
    pthread_rwlock_t& m_lock;
};

class WriteGuard {
public:
    explicit WriteGuard(pthread_rwlock_t& l) : m_lock(l) { pthread_rwlock_wrlock(&m_lock); }
    ~WriteGuard() { pthread_rwlock_unlock(&m_lock); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

private:
    pthread_rwlock_t& m_lock;
};

// The deadline of every synchronous wait: the real-time clock's current
// second plus 20 s, nanoseconds 0 (so a wait lasts 19 to 20 seconds).
inline timespec SyncDeadline() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    timespec deadline{};
    deadline.tv_sec = now.tv_sec + 20;
    deadline.tv_nsec = 0;
    return deadline;
}

}  // namespace bspserv::ttlock

#endif  // BSPADAPTEE_ADAPTEE_TT_TT_LOCKS_H
