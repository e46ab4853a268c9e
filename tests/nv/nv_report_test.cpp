// The NV fault report reaching the record facility stand-in.
#include <android/log.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "bsp_nv.h"
#include "log_capture.h"
#include "nv_test_util.h"

namespace {

using bsptest::LogCapture;
using namespace nvtest;

class NvReport : public NvRootedTest {
protected:
    // The variable belongs to the whole process, so a refusal left set would reach the reports of
    // later tests.
    void TearDown() override { unsetenv("BSP_FTR_FAKE_RESULT"); }
};

TEST_F(NvReport, KindsOneAndTwoAreSent) {
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        LogCapture::Clear();
        BdSendNvAbnormalToFtr(kind);
        const std::string text = "NV_Abnormal " + std::to_string(kind);
        // Eleven characters of name, a space and one digit.
        EXPECT_EQ(text.size(), 13u);
        EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                                    "BdSendNvAbnormalToFtr:ftr report:" + text + " success\n"))
            << LogCapture::Dump();
        EXPECT_EQ(LogCapture::Lines().size(), 1u);
    }
    EXPECT_EQ(ErrnoReports(Root()), (std::vector<std::string>{Report(1), Report(2)}));
}

TEST_F(NvReport, OtherKindsSendAndLogNothing) {
    LogCapture::Clear();
    // 12 begins with a valid digit and the extremes test the whole range: only the exact values 1
    // and 2 count.
    for (int kind : {0, 3, -1, 12, INT_MIN, INT_MAX}) {
        BdSendNvAbnormalToFtr(kind);
    }
    EXPECT_TRUE(LogCapture::Lines().empty()) << LogCapture::Dump();
    EXPECT_FALSE(Root().Exists(kErrnoLog));
}

// The variable makes the facility answer -5. The function returns nothing, so the log line is the
// caller's only trace of the refusal.
TEST_F(NvReport, RefusedReportIsOnlyLogged) {
    setenv("BSP_FTR_FAKE_RESULT", "-5", 1);
    LogCapture::Clear();
    BdSendNvAbnormalToFtr(1);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, kTag,
                        "BdSendNvAbnormalToFtr:BdFtrReport ftr_userspace_write_errno failed:-5"))
        << LogCapture::Dump();
    EXPECT_EQ(LogCapture::Lines().size(), 1u);
    EXPECT_FALSE(Root().Exists(kErrnoLog));

    // The reader goes on: its result does not depend on the report.
    OryxRsmcNvme record{};
    // No file exists yet, so this read takes the path that reports kind 1.
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), -1);
    // upc1 is 112, above the limit of 102, so the next read takes the kind 2 path: it still
    // succeeds and hands back the repaired 0.
    Root().WriteFile(kNvFile, std::string("\x01\x70\x00\x01", 4));
    EXPECT_EQ(OryxReadNvFile(0, "RSMC", 140, &record), 0);
    EXPECT_EQ(record.upc1, 0);
}

}  // namespace
