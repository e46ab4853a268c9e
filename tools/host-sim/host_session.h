#ifndef BSPADAPTEE_TOOLS_HOST_SIM_HOST_SESSION_H
#define BSPADAPTEE_TOOLS_HOST_SIM_HOST_SESSION_H

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "bspadaptee.h"
#include "tools/host-sim/platform_role.h"
#include "tools/host-sim/transcript.h"

namespace hostsim {

// What the host's message callback received.
struct HostMessage {
    bool isInd = false;
    uint32_t type = 0;
    std::string payload;
};

// The host hardware service's side of the TT adapter: the start-up, a
// realistic session and the shut-down, each call checked against what a
// working modem link gives.
class HostSession {
public:
    HostSession(Transcript& transcript, RecordWatcher& records);
    ~HostSession();

    bool StartUp();
    void RunSession();
    void Interactive();
    void ShutDown();

private:
    static int OnMessage(bool isInd, unsigned int type, char* frame);
    static int OnInternalMessage(BSP_Payload& payload);

    // An asynchronous request: its result, then its response on the callback.
    void Request(const std::string& call, int result, uint32_t responseType,
                 const std::string& mustContain = "OK");
    bool WaitMessage(uint32_t type, HostMessage* out, int timeoutMs);
    bool WaitRadioState(int state, int timeoutMs);
    void RunCommand(const std::string& line);

    Transcript& m_transcript;
    RecordWatcher& m_records;
    bspserv::TTAdaptee* m_tt = nullptr;
    std::thread m_receiver;
    bool m_receiving = false;

    std::mutex m_lock;
    std::condition_variable m_cond;
    std::deque<HostMessage> m_messages;
    int m_radioState = -1;
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_HOST_SESSION_H
