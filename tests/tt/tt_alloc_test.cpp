// The start property is read into a string: a failed allocation there must
// not leave the library as an exception.
#include <android/log.h>
#include <gtest/gtest.h>

#include "bsp_result.h"
#include "library_new_failure.h"
#include "log_capture.h"
#include "test_root.h"
#include "tt_adaptee.h"

namespace {

using bspserv::TTAdaptee;
using bsptest::LogCapture;

class TtAllocTest : public bsptest::RootedTest {
protected:
    void TearDown() override { TTAdaptee::Release(); }
};

TEST_F(TtAllocTest, StartAndStopSurviveAFailedAllocation) {
    TTAdaptee* tt = TTAdaptee::GetInstance();
    Root().SetProp("vendor.ttprotocol_start_prop", "0");
    int started = -1;
    int stopped = -1;
    bool threw = false;
    bsptest::ArmLibraryNewFailure("libbspadaptee.so");
    try {
        started = tt->StartProtocolStackProc();
        stopped = tt->StopProtocolStackProc();
    } catch (...) {
        threw = true;
    }
    bsptest::DisarmLibraryNewFailure();
    ASSERT_GT(bsptest::LibraryNewFailures(), 0) << "no allocation was failed";
    EXPECT_FALSE(threw);
    EXPECT_EQ(started, BSP_ERR_FAILED);
    EXPECT_EQ(stopped, BSP_SUCCESS);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_ERROR, "CHIP-SERV-SAT-APT", "tt protocol prop read failed"))
        << LogCapture::Dump();
    // The property was left alone, and the next start works.
    EXPECT_EQ(Root().GetProp("vendor.ttprotocol_start_prop"), "0");
    EXPECT_EQ(tt->StartProtocolStackProc(), BSP_SUCCESS);
    EXPECT_EQ(Root().GetProp("vendor.ttprotocol_start_prop"), "1");
}

}  // namespace
