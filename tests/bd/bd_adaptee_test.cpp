// The adapter object: construction, release and the lifecycle with the
// library's threads running.
#include "bd_adaptee.h"

#include <string>
#include <vector>

#include "bd_test_support.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

class BdLifecycleTest : public BdTest {};

TEST_F(BdLifecycleTest, ClassWideStateStartsAtItsInitialValues) {
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc.load(), -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteCmd.load(), -1);
    EXPECT_EQ(BDAdaptee::mPipeWriteRsmc.load(), -1);
    EXPECT_EQ(BDAdaptee::mRxTimes.load(), 6);
    EXPECT_EQ(BDAdaptee::mCpTestRet.load(), 1);
    EXPECT_EQ(BDAdaptee::mRdAcklength, 0);
    EXPECT_EQ(BDAdaptee::mQueryAckLength, 0);
    EXPECT_EQ(BDAdaptee::mRdAckString[0], '\0');
}

// GetInstance hands out the same object until Release destroys it; the next call constructs
// another. The log counts are totals for the test, so 2 means one more construction or
// destruction.
TEST_F(BdLifecycleTest, ReleaseThenGetInstanceConstructsANewInstance) {
    BDAdaptee* first = BDAdaptee::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(BDAdaptee::GetInstance(), first);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "BDAdaptee construct"), 1);

    first->Release();
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "Release enter"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "Destroyed destruct"), 1);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "Release done"), 1);

    // The new pointer is not compared with the old one, because the allocator may reuse the
    // address; the second "construct" line is what proves a new object.
    ASSERT_NE(BDAdaptee::GetInstance(), nullptr);
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "BDAdaptee construct"), 2);
    BDAdaptee::GetInstance()->Release();
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "Destroyed destruct"), 2);
}

// The service library's thread and the signal thread run on after the
// instance is gone, and a new instance starts its own.
TEST_F(BdLifecycleTest, ReleaseLeavesRunningThreadsWorking) {
    InstallService("main");
    // Called for its effect alone: it brings up the driver simulator that PostInit talks to.
    Driver();
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(BDAdaptee::GetInstance()->BDSetCB(MsgCb, EphCb, PowerdownCb), 0);
    ASSERT_EQ(bd->PreInit(), 0);
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_EQ(bd->PostInit(), 0);
    // The signal below is aimed at the whole process, so the test goes on only after the signal
    // thread has reported its mask.
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));

    BDAdaptee::GetInstance()->Release();
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "Destroyed destruct"), 1);
    // The signal comes while no instance is there.
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    EXPECT_TRUE(WaitLogCount(ANDROID_LOG_DEBUG, "signal recieved", 1, 5000));

    // The pointer must be fetched again, since the object it named was destroyed by Release.
    bd = BDAdaptee::GetInstance();
    // Nothing has been registered on the new instance, yet "up" reaches MsgCb: the callbacks are
    // class-wide and outlive the instance that took them.
    EXPECT_EQ(bd->HandleData(0, 0, {'u', 'p'}), 0);
    ASSERT_TRUE(Recorder::WaitFor("msg", 1, 5000));
    EXPECT_EQ(Recorder::Of("msg")[0].text, "up");
    ASSERT_EQ(bd->PreInit(), 0);
    ASSERT_EQ(bd->Init(), 0);
    EXPECT_EQ(ServiceLog().front(), "start SmcMain 1 odm/etc/rsmc/smc_cfg.json");
    EXPECT_TRUE(WaitServiceLine("notify 2 up -> 0", 5000));
    EXPECT_EQ(BDAdaptee::GetInstance()->HandleData(0, 0, {'a', 'g', 'a', 'i', 'n'}), 0);
    ASSERT_TRUE(Recorder::WaitFor("msg", 2, 5000));
    // The first "RegSignal enter" came from the released instance, so the signal is raised only
    // once the second has been logged.
    ASSERT_TRUE(WaitLogCount(ANDROID_LOG_INFO, "RegSignal enter", 2, 5000));
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    EXPECT_TRUE(WaitLogCount(ANDROID_LOG_DEBUG, "signal recieved", 2, 5000));
    // No ephemeris client has connected, so a frame within the length limit is answered with 1028.
    EXPECT_EQ(bd->Send(4, "ping"), 1028);
}

}  // namespace
}  // namespace bdtest
