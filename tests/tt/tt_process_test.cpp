/*
 * Checks how the adapter starts, stops and waits for the protocol stack. Starting and stopping go
 * through one system property that the tests read back, while the two waits end on a SIGUSR1 or on
 * the answer to a power-off request. Order matters in the chip-start tests: the handler and the
 * state come first, then the start, then the signal, because a start drops a signal that came
 * before it. Results are plain numbers: 1036 for a second start, 1030 for a failed send, 1031 for
 * a wait that runs out, 1014 for an error answer.
 */
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "simulated_clock.h"
#include "tt_req_fixture.h"

namespace bsptest::req {
namespace {

class TtProcessTest : public ReqTest {};

constexpr char kStartProp[] = "vendor.ttprotocol_start_prop";

TEST_F(TtProcessTest, StartPropertyLifeCycle) {
    Root().ClearProp(kStartProp);
    EXPECT_EQ(m_tt->StartProtocolStackProc(), 0);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "tt protocol prop - "));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "SetProperty to start tt protocol process"));
    EXPECT_EQ(Root().GetProp(kStartProp), "1");

    // Without this clear, the line of the first start would still be in the log and fail the
    // Contains check below.
    LogCapture::Clear();
    EXPECT_EQ(m_tt->StartProtocolStackProc(), 1036);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "tt protocol prop - 1"));
    EXPECT_FALSE(LogCapture::Contains(kTag, "SetProperty to start"));
    EXPECT_EQ(Root().GetProp(kStartProp), "1");

    EXPECT_EQ(m_tt->StopProtocolStackProc(), 0);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "SetProperty to stop tt protocol process"));
    EXPECT_EQ(Root().GetProp(kStartProp), "0");

    EXPECT_EQ(m_tt->StartProtocolStackProc(), 0);
    EXPECT_EQ(Root().GetProp(kStartProp), "1");

    // The property is read afresh: a value changed behind the adapter counts.
    Root().SetProp(kStartProp, "0");
    EXPECT_EQ(m_tt->StartProtocolStackProc(), 0);
}

TEST_F(TtProcessTest, StopSetsZeroAlsoWhenNeverStarted) {
    Root().ClearProp(kStartProp);
    EXPECT_EQ(m_tt->StopProtocolStackProc(), 0);
    EXPECT_EQ(Root().GetProp(kStartProp), "0");
}

std::atomic<int> g_caught{0};
// Runs in signal context, so it does no more than add to a file-scope atomic that the test thread
// polls.
void CountingHandler(int signo) {
    if (signo == SIGUSR1) {
        g_caught.fetch_add(1);
    }
}

TEST_F(TtProcessTest, RegSigHandlerInstallsTheHandlerWithoutRestart) {
    ASSERT_EQ(m_tt->RegSigHandler(&CountingHandler), 0);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "RegSigHandler enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "RegSigHandler done"));

    struct sigaction current {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, &CountingHandler);
    // With SA_RESTART clear, a blocking call that the signal interrupts can return with EINTR
    // instead of resuming.
    EXPECT_EQ(current.sa_flags & SA_RESTART, 0);
    EXPECT_EQ(current.sa_flags & SA_SIGINFO, 0);

    // A signal from the simulated peer reaches the handler.
    g_caught = 0;
    // The simulator is a thread of this process, so the test's own pid is the target.
    Command("signal-on-start " + std::to_string(getpid()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (g_caught.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(g_caught.load(), 1);
}

TEST_F(TtProcessTest, ChipStartSignalInStateOneEndsTheWait) {
    ASSERT_EQ(m_tt->RegSigHandler(&bspserv::TTAdaptee::TTChipPowerOnSigHandler), 0);
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    Root().ClearProp(kStartProp);
    ASSERT_EQ(m_tt->StartProtocolStackProc(), 0);
    Command("signal-on-start " + std::to_string(getpid()));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0) << LogCapture::Dump();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Marked as started already: the flag of that power-on stays set.
    EXPECT_EQ(m_tt->StartProtocolStackProc(), 1036);
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);
}

// A signal from before the start is forgotten: the wait runs out.
TEST_F(TtProcessTest, StartForgetsAnEarlierChipSignal) {
    ASSERT_EQ(m_tt->RegSigHandler(&bspserv::TTAdaptee::TTChipPowerOnSigHandler), 0);
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    // raise returns after the handler has run, so the signal is already handled when the start
    // below begins.
    ASSERT_EQ(raise(SIGUSR1), 0);
    // With "1" here the start would return 1036 and, as the test above shows, leave the flag set.
    Root().SetProp(kStartProp, "0");
    ASSERT_EQ(m_tt->StartProtocolStackProc(), 0);
    SimulatedClock clock;
    EXPECT_EQ(clock.RunPastDeadline([this] { return m_tt->WaitTTProtocalStackOnSync(); }), 1031);
}

TEST_F(TtProcessTest, CpPowerOffOnADisconnectedLinkSendsNothing) {
    // No Connect came first, so the send fails with 1030; the "send done" line is logged all the
    // same.
    EXPECT_EQ(m_tt->CpPowerOff(1), 1030);
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "CpPowerOff enter"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_ERROR, kTag, "TTAdaptee::CpPowerOff send failed"));
    EXPECT_TRUE(LogCapture::Has(ANDROID_LOG_INFO, kTag, "CpPowerOff send done"));
    EXPECT_TRUE(m_sim.Received().empty());
}

TEST_F(TtProcessTest, CpPowerOffSendsCfun4AndTheWaitJudgesTheAnswer) {
    StartReceiver();
    ASSERT_EQ(m_tt->CpPowerOff(1), 0);
    std::vector<ttsim::Frame> frames = Frames(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].type, 0x10221u);
    EXPECT_EQ(frames[0].slot, 1);
    // The nine characters of AT+CFUN=4 plus CR and LF make 11; the header is not counted.
    EXPECT_EQ(frames[0].length, 11u);
    EXPECT_EQ(frames[0].payload, "AT+CFUN=4\r\n");
    EXPECT_EQ(m_tt->WaitTTProtocalStackOffSync(), 0) << LogCapture::Dump();

    // The next power-off clears the flag of the previous answer.
    Command("answer 0x10221 error");
    ASSERT_EQ(m_tt->CpPowerOff(0), 0);
    EXPECT_EQ(m_tt->WaitTTProtocalStackOffSync(), 1014);
}

}  // namespace
}  // namespace bsptest::req
