/*
 * Checks that the guards hold a lock for just their scope, that readers share while writers
 * exclude, and that a guard's native lock works with a condition variable. The first two tests
 * probe the lock from a second thread, because an attempt by the holder itself would not show what
 * others meet.
 */
#include "common/bsp_mutex.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <thread>

namespace {

// Whether another thread could take the lock right now.
template <typename F>
bool FromOtherThread(F&& f) {
    // The async policy forces a new thread; the default one may defer the call to the calling
    // thread. get() waits for the result, so what the probe captured by reference outlives it.
    return std::async(std::launch::async, std::forward<F>(f)).get();
}

TEST(CommonMutex, GuardsHoldTheirLockForTheirScope) {
    bsp::Mutex m;
    {
        bsp::MutexGuard guard(m);
        EXPECT_TRUE(guard.Native().owns_lock());
        EXPECT_FALSE(FromOtherThread([&]() NO_THREAD_SAFETY_ANALYSIS { return m.try_lock(); }));
    }
    EXPECT_TRUE(FromOtherThread([&]() NO_THREAD_SAFETY_ANALYSIS {
        const bool got = m.try_lock();
        if (got) m.unlock();
        return got;
    }));
}

TEST(CommonMutex, ReadersShareWritersExclude) {
    bsp::SharedMutex m;
    auto tryShared = [&]() NO_THREAD_SAFETY_ANALYSIS {
        const bool got = m.try_lock_shared();
        if (got) m.unlock_shared();
        return got;
    };
    auto tryExclusive = [&]() NO_THREAD_SAFETY_ANALYSIS {
        const bool got = m.try_lock();
        if (got) m.unlock();
        return got;
    };
    {
        bsp::ReaderGuard reader(m);
        EXPECT_TRUE(FromOtherThread(tryShared));
        EXPECT_FALSE(FromOtherThread(tryExclusive));
    }
    {
        bsp::WriterGuard writer(m);
        EXPECT_FALSE(FromOtherThread(tryShared));
        EXPECT_FALSE(FromOtherThread(tryExclusive));
    }
    EXPECT_TRUE(FromOtherThread(tryExclusive));
}

// The guard's lock is the one a condition variable releases while waiting.
TEST(CommonMutex, GuardWaitsOnACondition) {
    struct State {
        bsp::Mutex m;
        std::condition_variable cond;
        bool ready GUARDED_BY(m) = false;
    } s;
    std::thread peer([&] {
        bsp::MutexGuard guard(s.m);
        s.ready = true;
        s.cond.notify_all();
    });
    {
        // The peer may set the flag before this thread gets the lock. Testing it under the lock
        // before each wait covers that order as well as spurious wakeups.
        bsp::MutexGuard guard(s.m);
        while (!s.ready) s.cond.wait(guard.Native());
    }
    peer.join();
}

}  // namespace
