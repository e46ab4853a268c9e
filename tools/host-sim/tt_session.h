#ifndef BSPADAPTEE_TOOLS_HOST_SIM_TT_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_TT_SESSION_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bspadaptee.h"
#include "common/bsp_mutex.h"
#include "tools/host-sim/session.h"
#include "tools/host-sim/tt_platform_role.h"

namespace hostsim {

// What the host's message callback received.
struct HostMessage {
    bool isInd = false;
    uint32_t type = 0;
    std::string payload;
    uint64_t number = 0;  // in the order of arrival, from 1
};

// The host hardware service's side of the TT adapter: the start-up, one
// command per request and the shut-down, each call checked against what a
// working modem link gives. The protocol-stack simulator plays the modem.
class TtSession : public Session {
public:
    explicit TtSession(SessionContext& context);
    ~TtSession() override;

    // The building blocks of the command table.
    bspserv::TTAdaptee& Tt() { return *m_tt; }
    Transcript& Log() { return m_transcript; }
    // An asynchronous request: its result, then each response on the
    // message callback, whose payload must contain `mustContain`.
    void Request(const std::string& call, std::vector<std::string> args,
                 const std::function<int()>& invoke, const std::vector<uint32_t>& responses,
                 const std::string& mustContain);
    // A synchronous exchange: the call blocks until its answer (up to 20 s);
    // `check` looks at what it gave when it succeeded.
    void Exchange(const std::string& call, std::vector<std::string> args,
                  const std::function<int()>& invoke, const std::function<void()>& check);

protected:
    bool StartUp() override;
    bool SimCommand(const std::string& line, std::string* why) override;
    void Flush() override;
    bool Stalled() override;
    void ShutDown() override;

private:
    static int OnMessage(bool isInd, unsigned int type, char* frame);
    static int OnInternalMessage(BSP_Payload& payload);

    bool WaitMessage(uint32_t type, HostMessage* out, int timeoutMs);
    // Waits for a message of `type` after message number `after`, leaving it queued.
    bool WaitArrival(uint32_t type, uint64_t after, int timeoutMs);
    bool WaitRadioState(int state, int timeoutMs);
    // Why a response did not come, from the wire lines of the step.
    std::string NoResponse(uint32_t type);

    TtPlatformRole m_platform;
    bspserv::TTAdaptee* m_tt = nullptr;
    std::thread m_receiver;
    bool m_stalled = false;

    bsp::Mutex m_lock;
    std::condition_variable m_cond;
    std::deque<HostMessage> m_messages GUARDED_BY(m_lock);
    int m_radioState GUARDED_BY(m_lock) = -1;
    uint64_t m_arrived GUARDED_BY(m_lock) = 0;
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_TT_SESSION_H
