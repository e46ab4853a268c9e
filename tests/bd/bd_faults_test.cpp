// The BD adapter under a faulty chip service, a process of its own: one
// that is dead or silent, a late answer. No host call waits beyond its
// deadline, no stale answer passes for a fresh one; the deadlines pass on
// the simulated clock. (The factory server's and the ephemeris relay's
// faulty clients are tested beside their other cases.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <utility>

#include "adaptee/bd/bd_rf_diag.h"
#include "bd_service_fixture.h"
#include "simulated_clock.h"

namespace bdtest {
namespace {

using bsptest::LogCapture;
using bsptest::SimulatedClock;

constexpr int E = ANDROID_LOG_ERROR;

class BdFaults : public ChannelTest {
protected:
    void SetUp() override {
        ChannelTest::SetUp();
        Root().MakeParents(bspserv::bdpipe::kCmdPipe);
    }
};

// --- The chip service ------------------------------------------------------------

// A dead service with its pipes left behind: the opens wait for nobody
// beyond the deadline, and power-on answers 1037.
TEST_F(BdFaults, DeadServiceWithItsPipesGives1037AtPowerOn) {
    for (const char* pipe :
         {bspserv::bdpipe::kCmdPipe, bspserv::bdpipe::kWrPipe, bspserv::bdpipe::kRdPipe}) {
        ASSERT_EQ(mkfifo(PipePath(pipe).c_str(), 0660), 0) << pipe;
    }
    SimulatedClock clock;
    const auto result =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOn(); });
    ASSERT_TRUE(result.has_value()) << "power-on held by the open of a pipe nobody reads";
    EXPECT_EQ(*result, 1037);
    EXPECT_LE(clock.Elapsed(), 21s);
    EXPECT_TRUE(Logged(E, "opening named pipes fail"));
    EXPECT_TRUE(LogCapture::Contains(kTag, "nobody opened the other end within 20 seconds"))
        << LogCapture::Dump();
}

// A service that is there but never answers: 1038 at power-on, 1039 at
// power-off, each within the deadlines of its reads.
TEST_F(BdFaults, SilentServiceGives1038AtPowerOnAnd1039AtPowerOff) {
    StartService({"answer \"A,2\" on fengeo_cmd silent", "answer \"$SMENB,1,1\" silent",
                  "answer \"$SMENB,0,1\" silent"});
    SimulatedClock clock;
    const auto on =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOn(); });
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(*on, 1038);
    // Beyond the chip's fixed pauses (1 s after the start, 3 s after the
    // opens), the 3-second read and both retries' reads share one deadline.
    EXPECT_LE(clock.Elapsed() - 4s, 20s);
    EXPECT_EQ(LogCount(E, "PipeRead: no answer within 20 seconds"), 2u) << LogCapture::Dump();

    const auto before = clock.Elapsed();
    const auto off =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->SendPowerOff(); });
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, 1039);
    EXPECT_LE(clock.Elapsed() - before, 20s);
    EXPECT_EQ(LogCount(E, "PipeRead: no answer within 20 seconds"), 3u);
    EXPECT_EQ(BDAdaptee::mPipeReadRsmc, -1) << "the channel is closed all the same";
}

// An RF test that gave up leaves its late answer in the pipe: the next
// exchange reads it away and judges only its own answer.
TEST_F(BdFaults, LateAnswerAfterAnRfTestTimeoutIsNotTakenByTheNextExchange) {
    StartService({"answer \"$SMSRX,1*\" silent", "answer \"$SMSRX,0*\" silent"});
    OpenChannel();
    SimulatedClock clock;
    const auto on = clock.RunThroughDeadlines([] {
        float cn0 = -1;
        const int result = BDAdaptee::GetInstance()->RxPowerOn(&cn0);
        return std::make_pair(result, cn0);
    });
    ASSERT_TRUE(on.has_value());
    EXPECT_EQ(on->first, 1039);
    EXPECT_EQ(on->second, -1);
    // The receiver's answer comes after all, once nobody waits for it.
    ASSERT_TRUE(m_service.Tell("send text \"$SMSRX,OK,1,42.5,7,9\""));
    ASSERT_TRUE(m_service.WaitFor("out lark_smc_rd \"$SMSRX,OK,1,42.5,7,9\""));
    const auto off =
        clock.RunThroughDeadlines([] { return BDAdaptee::GetInstance()->RxPowerOff(); });
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, 1039) << "the late switch-on answer passed for the switch-off's";
    EXPECT_TRUE(LogCapture::Contains(kTag, "stale answer dropped: 21 bytes: $SMSRX,OK,1,42.5,7,9"))
        << LogCapture::Dump();
}

// What the power-on leaves in the answer buffer is no acknowledgement of
// the CP test's switch-off, nor part of the first gathering after a start.
TEST_F(BdFaults, TheStartAnswerIsNeitherACpAcknowledgementNorGathered) {
    StartService({"answer \"$SMSRX,1*\" text \"$SMSRX,OK,1\""});
    OpenChannel();
    auto asAfterAStart = [] {
        const bspserv::bdpipe::Operation op;
        std::strcpy(BDAdaptee::mRdAckString, "$SMENB,OK,0");
        BDAdaptee::mRdAcklength = 12;
    };
    asAfterAStart();
    BDAdaptee::mRxTimes = 1;
    FactoryClient tool;
    char cmd[] = "$SMSRX,1,2";
    BDAdaptee::GetInstance()->SendAndRcvByPipe(cmd, tool.ServerSide());
    EXPECT_EQ(tool.Received(), Z("$SMSRX,OK,1"));

    // The service gone: every read of the CP test finds the end.
    asAfterAStart();
    ASSERT_TRUE(m_service.Tell("close lark_smc_rd"));
    ASSERT_TRUE(m_service.WaitFor("close lark_smc_rd"));
    const auto pause = bspserv::bdrf::CpTestPause();
    bspserv::bdrf::SetCpTestPauseForTest(0ms);
    BDAdaptee::GetInstance()->StartCpTest();
    bspserv::bdrf::SetCpTestPauseForTest(pause);
    EXPECT_EQ(BDAdaptee::GetInstance()->GetCpTestResult(nullptr), 1039)
        << "the start answer passed for the switch-off's acknowledgement";
    EXPECT_EQ(LogCount(E, "CpPowerOff failed"), 8u);
}

}  // namespace
}  // namespace bdtest
