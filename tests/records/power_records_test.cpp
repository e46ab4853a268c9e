// Power-on and power-off records with the monotonic clock set by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ftr_record.h"
#include "platform/bsp_clock.h"
#include "records/power_status.h"
#include "records_test_util.h"
#include "simulated_clock.h"
#include "test_root.h"

namespace {

using namespace recordstest;

// The on-time in a power-off record depends on an earlier power-on kept in a status block that
// outlives a single call. The helpers set the clock and then call the builder, so a test reads as
// a sequence of results and times in milliseconds.
class PowerRecords : public bsptest::RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        m_clock.emplace(std::chrono::nanoseconds(0));
        // The status block is shared by the whole process, so a power-on left pending by an
        // earlier test would give this one a wrong on-time.
        bspserv::SetPowerStatusInfoInit();
    }
    void TearDown() override { m_clock.reset(); }

    void PowerOn(int result, int64_t atMs) {
        // The time is absolute, not a step, and must be set before the builder reads the clock.
        m_clock->SetElapsed(std::chrono::milliseconds(atMs));
        bspserv::MSG_POWER_ON_INFO info{result, 10, 20, 3, 1};
        bspserv::FtrPowerOnRecord(0, &info);
    }
    void PowerOff(int result, int64_t atMs) {
        m_clock->SetElapsed(std::chrono::milliseconds(atMs));
        bspserv::MSG_POWER_OFF_INFO info{result, 30, 4, 2};
        bspserv::FtrPowerOffRecord(0, &info);
    }
    // The on-time field of every power-off record, in order.
    std::vector<unsigned> OnTimes() {
        std::vector<unsigned> times;
        for (const auto& text : RecordTexts(Root())) {
            int result = 0;
            unsigned onTime = 0;
            // Both conversions succeed only for power-off records with the fixed values 30,4,2
            // from PowerOff; power-on records start with 91004 and are skipped.
            if (std::sscanf(text.c_str(), "91005,%d,30,4,2,%u", &result, &onTime) == 2) {
                times.push_back(onTime);
            }
        }
        return times;
    }

    // Optional so that the simulated clock exists just from SetUp to TearDown.
    std::optional<bsptest::SimulatedClock> m_clock;
};

TEST_F(PowerRecords, OnTimeRoundsToTheNearestSecondHalvesUp) {
    struct Case {
        int64_t onMs;
        int64_t offMs;
        unsigned seconds;
    };
    // The difference is rounded, not the two times: 1000 to 2499 is 1499 ms and gives 1, while
    // 1000 to 2500 is 1500 ms and gives 2. From 999 to 1998 is 999 ms, which rounds up to 1, and
    // 7'000'250 to 7'060'749 is 60499 ms, giving 60.
    const Case cases[] = {
        {1000, 2499, 1},
        {1000, 2500, 2},
        {0, 0, 0},
        {5000, 5499, 0},
        {5000, 5500, 1},
        {999, 1998, 1},
        {7'000'250, 7'060'749, 60},
        // Across a whole-second boundary of the clock's nanoseconds.
        {1'999'999, 2'001'499, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.onMs) + " -> " + std::to_string(c.offMs));
        // Each pair gets its own root, so exactly two records are expected. The successful
        // power-off leaves the block idle for the next pair.
        bsptest::TestRoot root;
        PowerOn(0, c.onMs);
        PowerOff(0, c.offMs);
        std::vector<std::string> texts = RecordTexts(root);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0], "91004,0,10,20,3,1");
        EXPECT_EQ(texts[1], "91005,0,30,4,2," + std::to_string(c.seconds));
    }
}

TEST_F(PowerRecords, PowerOffWithoutPowerOnHasNoOnTime) {
    PowerOff(0, 9000);
    EXPECT_EQ(OnTimes(), std::vector<unsigned>{0});
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerState, bsp::records::kPowerStateIdle);
}

TEST_F(PowerRecords, SecondPowerOnKeepsTheFirstTime) {
    PowerOn(0, 1000);
    PowerOn(0, 50'000);
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerState, bsp::records::kPowerStateOn);
    // The block still holds second 1, not 50, so the power-off at 61 s gives 60; taking the later
    // time would have given 11.
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerOnTime.tv_sec, 1);
    PowerOff(0, 61'000);
    EXPECT_EQ(OnTimes(), std::vector<unsigned>{60});
}

TEST_F(PowerRecords, FailedPowerOffDiscardsThePendingPowerOn) {
    PowerOn(0, 1000);
    // Result 5 marks a failed power-off. It reports 0 and also clears the pending power-on;
    // otherwise the next one at 5000 would report 4 seconds.
    PowerOff(5, 3000);
    PowerOff(0, 5000);
    EXPECT_EQ(OnTimes(), (std::vector<unsigned>{0, 0}));
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerState, bsp::records::kPowerStateIdle);
}

TEST_F(PowerRecords, FailedPowerOnStartsNoOnTime) {
    // A nonzero result leaves no start time behind, or the power-off would report 8 seconds.
    PowerOn(1031, 1000);
    PowerOff(0, 9000);
    EXPECT_EQ(OnTimes(), std::vector<unsigned>{0});
}

TEST_F(PowerRecords, ResetDiscardsThePendingPowerOn) {
    PowerOn(0, 1000);
    bspserv::SetPowerStatusInfoInit();
    const auto info = bsp::records::PowerStatusSnapshot();
    EXPECT_EQ(info.powerState, bsp::records::kPowerStateIdle);
    EXPECT_EQ(info.powerOnTime.tv_sec, 0);
    EXPECT_EQ(info.powerOnTime.tv_nsec, 0);
    PowerOff(0, 9000);
    EXPECT_EQ(OnTimes(), std::vector<unsigned>{0});
}

// Beyond 2^31 ms the millisecond difference wraps negative; that must not
// turn into a huge unsigned on-time.
TEST_F(PowerRecords, WrappedDifferenceGivesNoOnTime) {
    PowerOn(0, 0);
    // The difference of 2147484000 ms is 353 above the largest 32-bit signed value and wraps to
    // -2147483296.
    PowerOff(0, 2'147'484'000);
    EXPECT_EQ(OnTimes(), std::vector<unsigned>{0});
}

// The state follows the power events, not the success of the write: a lost power-on record must
// not lose the start time.
TEST_F(PowerRecords, RefusedWriteStillUpdatesTheBlock) {
    setenv("BSP_FTR_FAKE_RESULT", "-1", 1);
    PowerOn(0, 1000);
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerState, bsp::records::kPowerStateOn);
    PowerOff(0, 2000);
    unsetenv("BSP_FTR_FAKE_RESULT");
    EXPECT_EQ(bsp::records::PowerStatusSnapshot().powerState, bsp::records::kPowerStateIdle);
    EXPECT_FALSE(Root().Exists(kProtocolLog));
}

TEST_F(PowerRecords, ConcurrentPowerOnAndOffFromTwoThreads) {
    constexpr int kRounds = 500;
    // Time moves with each read, so no thread has to set the clock during the run.
    m_clock->StepPerRead(std::chrono::seconds(1));  // every clock read is one second later
    std::atomic<bool> go{false};
    std::thread on([&] {
        // Both threads spin until go is set, so that their loops overlap instead of running one
        // after the other.
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            bspserv::MSG_POWER_ON_INFO info{0, i, i, 3, 1};
            bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_ON, 0, &info);
        }
    });
    std::thread off([&] {
        while (!go) {
        }
        for (int i = 0; i < kRounds; ++i) {
            bspserv::MSG_POWER_OFF_INFO info{0, 30, 4, 2};
            bspserv::FtrFaultHandleMsg(bspserv::FTR_POWER_OFF, 0, &info);
        }
    });
    go = true;
    on.join();
    off.join();

    int onRecords = 0;
    for (const auto& text : RecordTexts(Root())) {
        onRecords += text.rfind("91004,0,", 0) == 0 ? 1 : 0;
    }
    // Every call must leave its record, however the two threads interleave; the power-off records
    // are counted below.
    EXPECT_EQ(onRecords, kRounds);
    const auto onTimes = OnTimes();
    ASSERT_EQ(onTimes.size(), static_cast<size_t>(kRounds));
    // No on-time spans more clock reads than there were.
    const auto reads = static_cast<unsigned>(m_clock->Elapsed() / std::chrono::seconds(1));
    for (unsigned seconds : onTimes) {
        EXPECT_LE(seconds, reads);
    }
    // Which thread finishes last is open, so either state may remain, but no other value.
    const auto state = bsp::records::PowerStatusSnapshot().powerState;
    EXPECT_TRUE(state == bsp::records::kPowerStateIdle || state == bsp::records::kPowerStateOn);
}

}  // namespace
