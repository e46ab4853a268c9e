// The adapter against the stack simulator as a process of its own, as on
// the phone: the start-up signal comes from that process, and the stack
// going away and coming back is a process ending and starting.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/sim-common/peer_process.h"
#include "tt_host_fixture.h"

namespace bsptest::tt {
namespace {

using bspserv::TTAdaptee;

class TtStackProcessTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        HostRecorder::Get().Clear();
        struct sigaction sa {};
        sa.sa_handler = &TTAdaptee::TTChipPowerOnSigHandler;
        sigemptyset(&sa.sa_mask);
        ASSERT_EQ(sigaction(SIGUSR1, &sa, nullptr), 0);
        m_tt = TTAdaptee::GetInstance();
        m_tt->PostInit();
        m_tt->SetFsmHandleMsgFn(&HostRecorder::OnMsg, &HostRecorder::OnInternal);
    }
    void TearDown() override {
        if (m_receiver.joinable()) {
            m_tt->ResetRcvThreadSeqNum();
            m_tt->CommunicationTerm();
            m_receiver.join();
        }
        m_stack.Stop();
        signal(SIGUSR1, SIG_IGN);
        TTAdaptee::Release();
    }

    TTAdaptee* m_tt = nullptr;
    simcommon::PeerProcess m_stack{"protocol stack simulator"};
    std::thread m_receiver;
};

TEST_F(TtStackProcessTest, StartUpSignalLinkAndAStackThatRestarts) {
    m_tt->SetState(bspserv::TT_SM_STATE_WAIT_CHIP_ON);
    ASSERT_TRUE(m_stack.Start(TT_STACK_SIM_EXE,
                              {"--root", Root().Dir(), "--signal-pid", std::to_string(getpid())}));
    EXPECT_EQ(m_tt->WaitTTProtocalStackOnSync(), 0);

    const int seq = m_tt->RequestRcvThreadSeqNum();
    m_receiver = std::thread([this, seq] { m_tt->TTRecvThreadHandler(seq); });
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 10000)) << LogCapture::Dump();
    ASSERT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10501, 9, "AT+CGMR\r\n"), 0);
    ASSERT_TRUE(HostRecorder::Get().WaitMsgs(1, 10000));
    const HostMsg answer = HostRecorder::Get().Msgs()[0];
    EXPECT_FALSE(answer.isInd);
    EXPECT_EQ(answer.type, 0x10502u);
    EXPECT_NE(Payload(answer.frame).find("OK"), std::string::npos);

    // The stack process ends: radio state 2; a new one: radio state 1.
    m_stack.Stop();
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2}, 10000));
    ASSERT_TRUE(m_stack.Start(TT_STACK_SIM_EXE, {"--root", Root().Dir()}));
    ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 10000)) << LogCapture::Dump();
    const size_t before = HostRecorder::Get().Msgs().size();
    ASSERT_EQ(m_tt->EncodeGenFrameAndSend(0, 0x10531, 10, "AT+CREG?\r\n"), 0);
    ASSERT_TRUE(HostRecorder::Get().WaitMsgs(before + 1, 10000));
    EXPECT_EQ(HostRecorder::Get().Msgs().back().type, 0x10532u);
}

}  // namespace
}  // namespace bsptest::tt
