#include "common/sync_wait.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

namespace {

using bsp::Deadline;
using bsp::ReadyWait;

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

TEST(CommonReadyWait, OutcomesAfterArm) {
    struct Row {
        const char* legend;
        void (*before)(ReadyWait&);
        ReadyWait::Result expected;
    };
    const Row rows[] = {
        {"nothing comes", [](ReadyWait&) {}, ReadyWait::Result::kTimeout},
        {"signalled", [](ReadyWait& w) { w.Signal(); }, ReadyWait::Result::kReady},
        {"aborted", [](ReadyWait& w) { w.Abort(); }, ReadyWait::Result::kAborted},
        {"answer before the abort",
         [](ReadyWait& w) {
             w.Signal();
             w.Abort();
         },
         ReadyWait::Result::kReady},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.legend);
        ReadyWait wait;
        wait.Arm();
        row.before(wait);
        const Deadline d = Deadline::MillisecondsFromNow(50);
        EXPECT_EQ(wait.Wait(d), row.expected);
        if (row.expected == ReadyWait::Result::kTimeout) {
            EXPECT_TRUE(d.Expired());
        }
        EXPECT_EQ(wait.IsReady(), row.expected == ReadyWait::Result::kReady);
    }
}

TEST(CommonReadyWait, ArmForgetsTheLastExchange) {
    ReadyWait wait;
    wait.Signal();
    wait.Abort();
    wait.Arm();
    EXPECT_FALSE(wait.IsReady());
    EXPECT_EQ(wait.Wait(Deadline::MillisecondsFromNow(20)), ReadyWait::Result::kTimeout);
}

// A deadline already passed on the real-time clock ends the wait at once;
// read on another clock it would lie decades away.
TEST(CommonReadyWait, PastRealTimeDeadlineTimesOut) {
    ReadyWait wait;
    wait.Arm();
    EXPECT_EQ(wait.Wait(Deadline::MillisecondsFromNow(-1000)), ReadyWait::Result::kTimeout);
}

TEST(CommonReadyWait, OtherThreadWakesTheWaiter) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "abort" : "signal");
        ReadyWait wait;
        wait.Arm();
        int answer = 0;
        std::thread peer([&] {
            {
                bsp::MutexGuard guard(wait.Lock());
                answer = 7;
            }
            abort ? wait.Abort() : wait.Signal();
        });
        const ReadyWait::Result result = wait.Wait(Deadline::MillisecondsFromNow(30000));
        peer.join();
        EXPECT_EQ(result, abort ? ReadyWait::Result::kAborted : ReadyWait::Result::kReady);
        bsp::MutexGuard guard(wait.Lock());
        EXPECT_EQ(answer, 7);
    }
}

}  // namespace
