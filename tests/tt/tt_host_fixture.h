#ifndef BSPADAPTEE_TESTS_TT_TT_HOST_FIXTURE_H
#define BSPADAPTEE_TESTS_TT_TT_HOST_FIXTURE_H

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device_files.h"
#include "log_capture.h"
#include "sim/tt-stack-sim/tt_stack_sim.h"
#include "test_root.h"
#include "thread_state.h"
#include "tt_adaptee.h"

// A TT adapter talking to the stack simulator over the real socket, with
// the host's two callbacks recorded.
namespace bsptest::tt {

inline constexpr const char* kTag = files::kTtTag;
inline constexpr char kFtrTag[] = "CHIP-SERV-SAT-FTR";
inline constexpr const char* kSocketPath = files::kTtSocket;

struct HostMsg {
    bool isInd;
    unsigned int type;
    std::string frame;  // header and payload, as the callback saw them
    char behindPayload;
    const char* pointer;
};

// What the host callbacks saw; shared by all instances of a test process.
class HostRecorder {
public:
    static HostRecorder& Get() {
        static HostRecorder r;
        return r;
    }
    static int OnMsg(bool isInd, unsigned int type, char* frame) {
        uint32_t len = 0;
        std::memcpy(&len, frame + 4, sizeof(len));
        HostMsg m{isInd, type, std::string(frame, 12 + len), frame[12 + len], frame};
        // What a host does inside its callback, on the receive thread.
        if (const Hook hook = Get().m_hook.load(); hook != nullptr) {
            hook(m);
        }
        Get().Push([&](HostRecorder& r) { r.m_msgs.push_back(m); });
        return 0;
    }
    using Hook = void (*)(const HostMsg& msg);
    void SetHook(Hook hook) { m_hook.store(hook); }
    static int OnInternal(BSP_Payload& payload) {
        const int32_t value = payload.value;
        const int32_t kind = payload.msgType;
        const bool empty = payload.data.empty() && payload.text.empty() && payload.texts.empty() &&
                           payload.values.empty();
        Get().Push([&](HostRecorder& r) {
            r.m_radio.push_back(value);
            r.m_internalKindsOk = r.m_internalKindsOk && kind == 0 && empty;
        });
        return 0;
    }

    std::vector<HostMsg> Msgs() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_msgs;
    }
    std::vector<int32_t> Radio() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_radio;
    }
    bool InternalKindsOk() {
        std::lock_guard<std::mutex> l(m_mutex);
        return m_internalKindsOk;
    }
    bool WaitMsgs(size_t n, int timeoutMs) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_msgs.size() >= n; });
    }
    // Waits until the last message is an indication with this payload.
    bool WaitLastPayload(const std::string& payload, int timeoutMs) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            return !m_msgs.empty() &&
                   m_msgs.back().frame.compare(12, std::string::npos, payload) == 0;
        });
    }
    // Waits until the radio reports end with `tail`.
    bool WaitRadio(const std::vector<int32_t>& tail, int timeoutMs) {
        std::unique_lock<std::mutex> l(m_mutex);
        return m_cond.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] {
            return m_radio.size() >= tail.size() &&
                   std::equal(tail.rbegin(), tail.rend(), m_radio.rbegin());
        });
    }
    void Clear() {
        m_hook.store(nullptr);
        std::lock_guard<std::mutex> l(m_mutex);
        m_msgs.clear();
        m_radio.clear();
        m_internalKindsOk = true;
    }

private:
    template <typename F>
    void Push(F f) {
        {
            std::lock_guard<std::mutex> l(m_mutex);
            f(*this);
        }
        m_cond.notify_all();
    }
    std::atomic<Hook> m_hook{nullptr};
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<HostMsg> m_msgs;
    std::vector<int32_t> m_radio;
    bool m_internalKindsOk = true;
};

class LinkedTest : public RootedTest {
protected:
    void SetUp() override {
        RootedTest::SetUp();
        HostRecorder::Get().Clear();
        ASSERT_TRUE(m_sim.Start(Root().Path(kSocketPath)));
        m_tt = bspserv::TTAdaptee::GetInstance();
        ASSERT_NE(m_tt, nullptr);
        ASSERT_EQ(m_tt->PreInit(), 0);
        ASSERT_EQ(m_tt->Init(), 0);
        ASSERT_EQ(m_tt->PostInit(), 0);
        m_tt->SetFsmHandleMsgFn(&HostRecorder::OnMsg, &HostRecorder::OnInternal);
    }

    void TearDown() override {
        HostRecorder::Get().SetHook(nullptr);
        StopReceiver();
        m_sim.Stop();
        bspserv::TTAdaptee::Release();
    }

    // Runs the receive loop as the host does and waits for the link.
    void StartReceiver() {
        const int seq = m_tt->RequestRcvThreadSeqNum();
        m_receiver = std::thread([this, seq] {
            m_receiverTid = ThisThreadId();
            m_tt->TTRecvThreadHandler(seq);
        });
        ASSERT_TRUE(HostRecorder::Get().WaitRadio({2, 1}, 5000)) << LogCapture::Dump();
        ASSERT_TRUE(m_sim.WaitForClient(5000));
    }

    // Returns once the receive loop waits in its read for the next frame.
    void WaitReceiverReading() {
        ASSERT_TRUE(WaitBlocked(m_receiverTid.load(), BlockedIn::kSocketRead, 5000));
    }

    void StopReceiver() {
        if (m_receiver.joinable()) {
            m_tt->ResetRcvThreadSeqNum();
            m_tt->CommunicationTerm();
            m_receiver.join();
        }
    }

    // Sends an indication behind everything else and waits for it, so all
    // frames sent before it have been dispatched.
    void Fence() {
        const std::string mark = "fence " + std::to_string(++m_fences);
        ASSERT_TRUE(m_sim.SendFrame(0x10304, 0, mark));
        ASSERT_TRUE(HostRecorder::Get().WaitLastPayload(mark, 5000)) << LogCapture::Dump();
    }

    // After a reconnect the simulator may still serve the old connection for
    // a moment: mark frames are sent until one comes through.
    void ReconnectFence() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const std::string mark = "fence " + std::to_string(++m_fences);
            if (!m_sim.SendFrame(0x10304, 0, mark)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            if (HostRecorder::Get().WaitLastPayload(mark, 200)) {
                return;
            }
        }
        FAIL() << "no frame came through after the reconnect\n" << LogCapture::Dump();
    }

    void Command(const std::string& line) {
        std::string error;
        ASSERT_TRUE(m_sim.Command(line, &error)) << line << ": " << error;
    }

    ttsim::StackSim m_sim;
    bspserv::TTAdaptee* m_tt = nullptr;
    std::thread m_receiver;
    std::atomic<pid_t> m_receiverTid{0};
    int m_fences = 0;
};

inline std::string Payload(const std::string& frame) {
    return frame.substr(12);
}

// A frame type as the adapter's log lines print it: 0x and hex digits.
inline std::string Hex(uint32_t v, bool upper) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), upper ? "0x%X" : "0x%x", v);
    return buf;
}

}  // namespace bsptest::tt

#endif  // BSPADAPTEE_TESTS_TT_TT_HOST_FIXTURE_H
