#ifndef BSPADAPTEE_COMMON_BSP_MUTEX_H
#define BSPADAPTEE_COMMON_BSP_MUTEX_H

#include <android-base/thread_annotations.h>

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

// The library's locks. Every shared member names its lock with GUARDED_BY,
// and clang's -Wthread-safety checks the annotations in CI.
namespace bsp {

class CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    // For the analysis only: tells it the lock is held where it cannot see.
    void AssertHeld() const ASSERT_CAPABILITY(this) {}

    std::mutex& Native() RETURN_CAPABILITY(this) { return m_mutex; }

private:
    std::mutex m_mutex;
};

class SCOPED_CAPABILITY MutexGuard {
public:
    explicit MutexGuard(Mutex& m) ACQUIRE(m) : m_lock(m.Native()) {}
    ~MutexGuard() RELEASE() {}
    MutexGuard(const MutexGuard&) = delete;
    MutexGuard& operator=(const MutexGuard&) = delete;

    // The held std::unique_lock, for condition-variable waits.
    std::unique_lock<std::mutex>& Native() { return m_lock; }

private:
    std::unique_lock<std::mutex> m_lock;
};

class CAPABILITY("shared_mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }

private:
    std::shared_mutex m_mutex;
};

class SCOPED_CAPABILITY ReaderGuard {
public:
    explicit ReaderGuard(SharedMutex& m) ACQUIRE_SHARED(m) : m_mutex(m) { m_mutex.lock_shared(); }
    ~ReaderGuard() RELEASE() { m_mutex.unlock_shared(); }
    ReaderGuard(const ReaderGuard&) = delete;
    ReaderGuard& operator=(const ReaderGuard&) = delete;

private:
    SharedMutex& m_mutex;
};

class SCOPED_CAPABILITY WriterGuard {
public:
    explicit WriterGuard(SharedMutex& m) ACQUIRE(m) : m_mutex(m) { m_mutex.lock(); }
    ~WriterGuard() RELEASE() { m_mutex.unlock(); }
    WriterGuard(const WriterGuard&) = delete;
    WriterGuard& operator=(const WriterGuard&) = delete;

private:
    SharedMutex& m_mutex;
};

}  // namespace bsp

#endif  // BSPADAPTEE_COMMON_BSP_MUTEX_H
