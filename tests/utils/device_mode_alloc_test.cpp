// The mode queries are exported: an allocation failure inside them must not
// leave the library as an exception. The property then reads as missing.
#include <android/log.h>
#include <gtest/gtest.h>

#include "bsp_utils.h"
#include "library_new_failure.h"
#include "log_capture.h"
#include "test_root.h"

namespace {

using bsptest::LogCapture;

class DeviceModeAllocTest : public bsptest::RootedTest {};

TEST_F(DeviceModeAllocTest, FailedAllocationReadsAsTheDefault) {
    Root().SetProp("ro.runmode", "factory");
    Root().SetProp("ro.logsystem.usertype", "1");
    bool threw = false;
    bool factory = true;
    bool commercial = true;
    bsptest::ArmLibraryNewFailure("libbspadaptee.so");
    try {
        factory = IsFactoryMode();
        commercial = BspIsUserCommerial();
    } catch (...) {
        threw = true;
    }
    bsptest::DisarmLibraryNewFailure();
    ASSERT_GT(bsptest::LibraryNewFailures(), 0) << "no allocation was failed";
    EXPECT_FALSE(threw);
    EXPECT_FALSE(factory);
    EXPECT_FALSE(commercial);
    EXPECT_TRUE(
        LogCapture::Has(ANDROID_LOG_INFO, "CHIP-SERV-UTILS", "userType:3 default:3 min:1 max:6"))
        << LogCapture::Dump();

    // Nothing is left behind: the next reads see the properties again.
    EXPECT_TRUE(IsFactoryMode());
    EXPECT_TRUE(BspIsUserCommerial());
}

}  // namespace
