#ifndef BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H
#define BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H

#include <android-base/unique_fd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/bsp_mutex.h"
#include "sim/sim-common/peer_process.h"
#include "tools/host-sim/transcript.h"

namespace hostsim {

// Plays the phone platform for the TT adapter: starts the protocol-stack
// simulator when "vendor.ttprotocol_start_prop" becomes "1" and stops it at
// "0". The simulator signals this process with SIGUSR1 once it listens, as
// the chip start-up notification does. Its frame log (stdout) becomes the
// wire lines of the transcript, its status lines (stderr) the stack lines;
// a control channel takes script commands while it runs.
class TtPlatformRole {
public:
    TtPlatformRole(Transcript& transcript, std::string simPath, std::vector<std::string> simArgs);
    ~TtPlatformRole();

    void Start();
    void Stop();
    bool StackRunning() { return m_stack.Running(); }
    // Waits until the stack process has gone, up to timeoutMs.
    bool WaitStackGone(int timeoutMs) { return m_stack.WaitEnded(timeoutMs); }
    // True once the stack has exited on its own.
    bool StackFailed() const { return m_failed; }
    // Called (on the watcher thread) when the stack exits on its own.
    void SetOnFailure(std::function<void()> onFailure) { m_onFailure = std::move(onFailure); }

    // A script command for the running stack; false with the reason.
    bool Command(const std::string& line, std::string* why);
    // Returns once every frame the stack has written so far has its wire
    // line in the transcript.
    void Sync();

private:
    void Watch();
    void Launch();
    void Terminate();
    void Fail(const std::string& cause);
    void CloseControl();

    Transcript& m_transcript;
    const std::string m_simPath;
    const std::vector<std::string> m_simArgs;
    std::function<void()> m_onFailure;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_failed{false};
    std::thread m_watcher;

    // Its frame log (stdout) becomes the wire lines, its status lines
    // (stderr) the stack lines.
    simcommon::PeerProcess m_stack{"protocol stack simulator"};

    bsp::Mutex m_controlLock;
    android::base::unique_fd m_control GUARDED_BY(m_controlLock);
};

}  // namespace hostsim

#endif  // BSPADAPTEE_TOOLS_HOST_SIM_TT_PLATFORM_ROLE_H
