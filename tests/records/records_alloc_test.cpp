// The record functions are exported: an allocation failure inside the
// library must not leave it as an exception.
#include <android/log.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ftr_record.h"
#include "library_new_failure.h"
#include "log_capture.h"
#include "records_test_util.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;
using namespace recordstest;

// Failures are armed for the named library just around the call under test, so inputs are built
// beforehand and results are read after disarming.
class RecordsAllocTest : public bsptest::RootedTest {
protected:
    // Runs `call` with every library allocation failing; true when it threw.
    template <typename Call>
    static bool ThrowsWhileAllocationsFail(Call call) {
        bool threw = false;
        bsptest::ArmLibraryNewFailure("libbspadaptee.so");
        try {
            call();
        } catch (...) {
            // Catching everything lets the disarm call below run even after a throw; allocations
            // would otherwise keep failing in later code.
            threw = true;
        }
        bsptest::DisarmLibraryNewFailure();
        return threw;
    }
};

TEST_F(RecordsAllocTest, TimedOutPowerOnStillTakesTheBootState) {
    // The 2 on the second line is the value that must appear as bootState in the log.
    Root().WriteFile(kBootStateFile, "1\n2\n");
    bspserv::MSG_POWER_ON_INFO info{1031, 20000, 0, 1, 2};
    EXPECT_FALSE(ThrowsWhileAllocationsFail([&] { bspserv::FtrPowerOnRecord(0, &info); }));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "FtrCpAbnormalRecord bootState = 2"))
        << LogCapture::Dump();
    std::string after;
    ASSERT_TRUE(Root().ReadFile(kBootStateFile, &after));
    // The boot state file is emptied once taken, and that must happen even though allocations
    // fail.
    EXPECT_EQ(after, "");
}

TEST_F(RecordsAllocTest, DispatchersDoNotThrow) {
    Root().SetProp("ro.runmode", "factory");
    std::vector<char> sms = TextFrame(0x1050d, "+SMSERROR: 1,17,\"rach fail\",694,-95,6,2350");
    std::vector<char> crash = WordFrame(0x10510, {1, 2});
    int dcxo = 5;
    EXPECT_FALSE(ThrowsWhileAllocationsFail([&] {
        bspserv::FtrHandleDispatchMsg(0x1050d, 0, sms.data());
        bspserv::FtrHandleDispatchMsg(0x10510, 0, crash.data());
        bspserv::FtrFaultHandleMsg(bspserv::FTR_DCXO, 0, &dcxo);
    }));
    // Shows that allocations were really attempted and failed; without it the test could pass with
    // the failure never triggered.
    EXPECT_GT(bsptest::LibraryNewFailures(), 0);
}

}  // namespace
