#ifndef BSPADAPTEE_TESTS_TT_TT_REQ_FIXTURE_H
#define BSPADAPTEE_TESTS_TT_TT_REQ_FIXTURE_H

#include <android/log.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "device_files.h"
#include "log_capture.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "test_root.h"
#include "tt_adaptee.h"

// The TT adapter on a real socket to the stack simulator (a thread of the
// test process), for reading the request bytes and scripting the answers.
namespace bsptest::req {

inline constexpr const char* kTag = files::kTtTag;
inline constexpr const char* kSocketPath = files::kTtSocket;
inline constexpr int kWaitMs = 5000;

inline int IgnoreMsg(bool, unsigned int, char*) {
    return 0;
}
inline int IgnoreInternal(BSP_Payload&) {
    return 0;
}

// Little-endian bytes of 32-bit values, as the frames carry them.
inline std::string Le32(std::initializer_list<int32_t> values) {
    std::string out;
    for (int32_t v : values) {
        char b[4];
        std::memcpy(b, &v, sizeof(b));
        out.append(b, sizeof(b));
    }
    return out;
}

class ReqTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        ASSERT_TRUE(m_sim.Start(Root().Path(kSocketPath)));
        m_tt = bspserv::TTAdaptee::GetInstance();
        ASSERT_NE(m_tt, nullptr);
        ASSERT_EQ(m_tt->PostInit(), 0);
        m_tt->SetFsmHandleMsgFn(&IgnoreMsg, &IgnoreInternal);
    }

    void TearDown() override {
        if (m_receiver.joinable()) {
            m_tt->ResetRcvThreadSeqNum();
            m_tt->CommunicationTerm();
            m_receiver.join();
        } else if (m_tt != nullptr) {
            m_tt->CommunicationTerm();
        }
        m_sim.Stop();
        bspserv::TTAdaptee::Release();
    }

    // The link alone: enough for requests whose answers nobody reads.
    void Connect() {
        ASSERT_EQ(m_tt->CommunicationInit(), 0);
        ASSERT_TRUE(m_sim.WaitForClient(kWaitMs));
    }

    // The host's receive loop, needed by every request that waits.
    void StartReceiver() {
        const int seq = m_tt->RequestRcvThreadSeqNum();
        m_receiver = std::thread([this, seq] { m_tt->TTRecvThreadHandler(seq); });
        ASSERT_TRUE(m_sim.WaitForClient(kWaitMs));
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (m_tt->GetRadioState() != SAT_RADIO_STATE_ON) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << LogCapture::Dump();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    void Command(const std::string& line) {
        std::string error;
        ASSERT_TRUE(m_sim.Command(line, &error)) << line << ": " << error;
    }

    // The frames received so far, after waiting for at least `count`.
    std::vector<ttsim::Frame> Frames(size_t count) {
        EXPECT_TRUE(m_sim.WaitForReceived(count, kWaitMs)) << LogCapture::Dump();
        return m_sim.Received();
    }

    ttsim::StackSim m_sim;
    bspserv::TTAdaptee* m_tt = nullptr;
    std::thread m_receiver;
};

}  // namespace bsptest::req

#endif  // BSPADAPTEE_TESTS_TT_TT_REQ_FIXTURE_H
