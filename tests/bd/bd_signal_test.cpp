// The signal thread takes SIGUSR2 raised by the driver.
#include <signal.h>
#include <unistd.h>

#include "bd_adaptee.h"
#include "bd_test_support.h"
#include "sim/sim-common/peer_process.h"

namespace bdtest {
namespace {

using bspserv::BDAdaptee;
using bsptest::LogCapture;

class BdSignalTest : public BdTest {};

TEST_F(BdSignalTest, SignalThreadTakesEachSignalFromTheDriver) {
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));
    EXPECT_EQ(LogCount(ANDROID_LOG_INFO, "RegSignal enter"), 1);
    Driver();
    ASSERT_EQ(bd->PostInit(), 0);
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    EXPECT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "signal recieved", 5000));
    ASSERT_TRUE(Driver().RaiseSignal(bdsim::DriverSim::Target::kProcess));
    ASSERT_TRUE(WaitLogCount(ANDROID_LOG_DEBUG, "signal recieved", 2, 5000));
    // Nothing is left pending for another thread to be ended by.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGUSR2));
}

TEST_F(BdSignalTest, SignalFromTheDriverProcessReachesTheSignalThread) {
    simcommon::PeerProcess driver("driver simulator");
    Root().MakeParents("/dev/bd_chip");
    ASSERT_TRUE(driver.Start(BD_DRIVER_SIM_EXE, {"--socket", Root().Path("/dev/bd_chip")}));
    ASSERT_NE(driver.WaitLine("listening ", 20000), "");
    BDAdaptee* bd = BDAdaptee::GetInstance();
    ASSERT_EQ(bd->Init(), 0);
    ASSERT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "sig mask set done", 5000));
    ASSERT_EQ(bd->PostInit(), 0);
    ASSERT_FALSE(driver.WaitLine("request 0xC004620A", 5000).empty());
    ASSERT_TRUE(driver.Tell("raise process"));
    EXPECT_EQ(driver.WaitLine("raise", 5000), "raised");
    EXPECT_TRUE(LogCapture::WaitFor(ANDROID_LOG_DEBUG, kTag, "signal recieved", 5000));
}

}  // namespace
}  // namespace bdtest
