#include "common/sync_wait.h"

#include <android-base/unique_fd.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <future>
#include <thread>

#include "simulated_clock.h"

namespace {

using bsp::Deadline;

timespec RealNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

int64_t NsBetween(const timespec& a, const timespec& b) {
    return (static_cast<int64_t>(b.tv_sec) - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec);
}

TEST(CommonDeadline, SyncFromNowIsTheCurrentSecondPlusTwenty) {
    const timespec before = RealNow();
    const Deadline d = Deadline::SyncFromNow();
    const timespec after = RealNow();
    EXPECT_EQ(d.When().tv_nsec, 0);
    EXPECT_GE(d.When().tv_sec, before.tv_sec + 20);
    EXPECT_LE(d.When().tv_sec, after.tv_sec + 20);
    // Taken within one second, the wait it sets lasts more than 19 s and at most 20 s.
    if (before.tv_sec == after.tv_sec) {
        const int64_t ns = NsBetween(before, d.When());
        EXPECT_GT(ns, 19000000000LL);
        EXPECT_LE(ns, 20000000000LL);
    }
    EXPECT_FALSE(d.Expired());
    EXPECT_GT(d.RemainingMs(), 18000);
    EXPECT_LE(d.RemainingMs(), 20000);
}

TEST(CommonDeadline, MillisecondsFromNowIsExact) {
    struct Row {
        const char* legend;
        long ms;
    };
    const Row rows[] = {
        {"sub-second", 250},     {"carries into the next second", 999},
        {"whole seconds", 3000}, {"seconds and milliseconds", 1750},
        {"in the past", -1500},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        const timespec before = RealNow();
        const Deadline d = Deadline::MillisecondsFromNow(row.ms);
        const timespec after = RealNow();
        EXPECT_GE(d.When().tv_nsec, 0);
        EXPECT_LT(d.When().tv_nsec, 1000000000L);
        EXPECT_GE(NsBetween(before, d.When()), row.ms * 1000000LL);
        EXPECT_LE(NsBetween(after, d.When()), row.ms * 1000000LL);
        EXPECT_EQ(d.Expired(), row.ms < 0);
        if (row.ms < 0) {
            EXPECT_EQ(d.RemainingMs(), 0);
        } else {
            EXPECT_LE(d.RemainingMs(), row.ms);
            EXPECT_GT(d.RemainingMs(), row.ms - 1000);
        }
    }
}

// The timed waits, each as a test drives it: started on one thread with a
// deadline, and woken by its event from another.
struct TimedWait {
    const char* legend;
    // Runs the wait; true when it ended by its event, false by the deadline.
    std::function<bool(const Deadline&)> wait;
    std::function<void()> wake;
};

class Waits {
public:
    Waits() {
        EXPECT_TRUE(android::base::Pipe(&m_read, &m_write));
        EXPECT_EQ(sem_init(&m_sem, 0, 0), 0);
    }
    ~Waits() { sem_destroy(&m_sem); }

    std::vector<TimedWait> All() {
        return {
            {"poll",
             [this](const Deadline& d) {
                 pollfd p{m_read.get(), POLLIN, 0};
                 return bsp::PollUntil(&p, 1, d) > 0;
             },
             [this] { EXPECT_EQ(write(m_write.get(), "x", 1), 1); }},
            {"condition variable",
             [this](const Deadline& d) {
                 std::unique_lock<std::mutex> lock(m_lock);
                 return bsp::WaitUntil(m_cond, lock, d, [this] { return m_flag; });
             },
             [this] {
                 {
                     std::lock_guard<std::mutex> lock(m_lock);
                     m_flag = true;
                 }
                 m_cond.notify_all();
             }},
            {"semaphore",
             [this](const Deadline& d) {
                 int rc;
                 while ((rc = bsp::SemWaitUntil(&m_sem, d)) == EINTR) {
                 }
                 return rc == 0;
             },
             [this] { sem_post(&m_sem); }},
        };
    }

private:
    android::base::unique_fd m_read;
    android::base::unique_fd m_write;
    sem_t m_sem{};
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_flag = false;
};

// Under simulated time a deadline ends only when the clock is moved to it;
// the event still ends the wait before that.
TEST(CommonTimedWaits, SimulatedDeadlineEndsOnlyWhenTheClockGetsThere) {
    const struct {
        const char* legend;
        Deadline (*make)();
        std::chrono::nanoseconds span;
    } deadlines[] = {
        {"20-second real-time", [] { return Deadline::SyncFromNow(); }, std::chrono::seconds(20)},
        {"one-second monotonic", [] { return Deadline::After(std::chrono::seconds(1)); },
         std::chrono::seconds(1)},
    };
    for (const auto& kind : deadlines) {
        Waits waits;
        for (const TimedWait& w : waits.All()) {
            SCOPED_TRACE(std::string(w.legend) + ", " + kind.legend);
            bsptest::SimulatedClock clock;
            const Deadline d = kind.make();
            auto ended = std::async(std::launch::async, [&] { return w.wait(d); });
            ASSERT_TRUE(clock.AwaitWaits(1));
            // Just short of the deadline the wait goes on.
            clock.Advance(d.RemainingNs() > 1000 ? std::chrono::nanoseconds(d.RemainingNs() - 1000)
                                                 : std::chrono::nanoseconds(0));
            EXPECT_FALSE(d.Expired());
            ASSERT_TRUE(clock.AdvanceToNextDeadline());
            EXPECT_TRUE(d.Expired());
            EXPECT_FALSE(ended.get());
            EXPECT_LE(clock.Elapsed(), kind.span);
        }
        for (const TimedWait& w : waits.All()) {
            SCOPED_TRACE(std::string(w.legend) + ", woken, " + kind.legend);
            bsptest::SimulatedClock clock;
            const Deadline d = kind.make();
            auto ended = std::async(std::launch::async, [&] { return w.wait(d); });
            ASSERT_TRUE(clock.AwaitWaits(1));
            w.wake();
            // The clock stands still: only the event can end the wait.
            EXPECT_TRUE(ended.get());
        }
    }
}

// On the real clock each wait ends by a short deadline, and at once by one
// already passed (read on another clock it would lie decades away).
TEST(CommonTimedWaits, RealDeadlinesEndTheWaits) {
    Waits waits;
    for (const TimedWait& w : waits.All()) {
        for (const long ms : {50L, -1000L}) {
            SCOPED_TRACE(std::string(w.legend) + " " + std::to_string(ms) + " ms");
            const Deadline d = Deadline::MillisecondsFromNow(ms);
            EXPECT_FALSE(w.wait(d));
            EXPECT_TRUE(d.Expired());
        }
        SCOPED_TRACE(std::string(w.legend) + " monotonic");
        const Deadline d = Deadline::After(std::chrono::milliseconds(30));
        EXPECT_FALSE(w.wait(d));
        EXPECT_TRUE(d.Expired());
    }
}

TEST(CommonTimedWaits, SleepEndsAtTheDeadlineOnEitherClock) {
    {
        const Deadline d = Deadline::After(std::chrono::milliseconds(20));
        bsp::SleepUntil(d);
        EXPECT_TRUE(d.Expired());
    }
    bsptest::SimulatedClock clock;
    std::thread sleeper([] { bsp::Pause(std::chrono::seconds(5)); });
    ASSERT_TRUE(clock.AdvanceToNextDeadline());
    sleeper.join();
    EXPECT_EQ(clock.Elapsed(), std::chrono::seconds(5));
}

TEST(CommonDeadline, SimulatedClockFixesTheSyncDeadline) {
    bsptest::SimulatedClock clock;
    const timespec now = bsp::platform::RealtimeNow();
    const Deadline d = Deadline::SyncFromNow();
    EXPECT_EQ(d.When().tv_sec, now.tv_sec + 20);
    EXPECT_EQ(d.RemainingNs(), (20 * 1000000000LL) - now.tv_nsec);
    clock.Advance(std::chrono::nanoseconds(d.RemainingNs()));
    EXPECT_TRUE(d.Expired());
    EXPECT_EQ(d.RemainingMs(), 0);
}

// The waits of a budget share it: each gets what is left (or its cap), the
// time between them is free, and once it is spent a wait ends at once.
TEST(CommonWaitBudget, WaitsShareItAndPausesBetweenThemAreFree) {
    using std::chrono::seconds;
    bsptest::SimulatedClock clock;
    bsp::WaitBudget budget(seconds(20));
    {
        const bsp::WaitBudget::Spend wait(budget, seconds(3));
        EXPECT_EQ(std::chrono::nanoseconds(wait.When().RemainingNs()), seconds(3));
        clock.Advance(seconds(3));
    }
    clock.Advance(seconds(5));  // a pause outside any wait
    EXPECT_EQ(budget.Left(), seconds(17));
    {
        const bsp::WaitBudget::Spend wait(budget);
        EXPECT_EQ(std::chrono::nanoseconds(wait.When().RemainingNs()), seconds(17));
        clock.Advance(seconds(30));  // a wait that overran its deadline
    }
    EXPECT_EQ(budget.Left(), seconds(0));
    const bsp::WaitBudget::Spend spent(budget, seconds(3));
    EXPECT_TRUE(spent.When().Expired()) << "a spent budget still waits";
}

}  // namespace
