#ifndef BSPADAPTEE_COMMON_BSP_MUTEX_H
#define BSPADAPTEE_COMMON_BSP_MUTEX_H

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

// libbase's header annotates a helper over std::mutex, which libstdc++ does
// not mark as a capability; GCC knows none of the attributes. Our own uses
// go through the macros, which are empty for GCC.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wthread-safety-attributes"
#include <android-base/thread_annotations.h>
#pragma clang diagnostic pop
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wattributes"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#include <android-base/thread_annotations.h>
#pragma GCC diagnostic pop
#undef THREAD_ANNOTATION_ATTRIBUTE__
#define THREAD_ANNOTATION_ATTRIBUTE__(x)
#endif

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

    // The held std::unique_lock, for condition-variable waits. The analysis
    // does not see into a wait's predicate: call AssertHeld() there, or
    // loop over wait() in the guarded scope instead.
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
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }
    void lock_shared() ACQUIRE_SHARED() { m_mutex.lock_shared(); }
    void unlock_shared() RELEASE_SHARED() { m_mutex.unlock_shared(); }
    bool try_lock_shared() TRY_ACQUIRE_SHARED(true) { return m_mutex.try_lock_shared(); }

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
